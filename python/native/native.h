/*
 * tavrola._native: the compiled half of the Python binding.
 *
 * Each public function parses its arguments here, checks them on the fast
 * path (buffers of the right element type, C-contiguous, of the expected
 * shape; counts inside the library's limits) and calls the library through
 * a table of function pointers resolved with dlsym when the library is
 * bound. Any argument the fast path does not take as it stands (a flat
 * buffer with width=, a strided input, a numpy integer out of range, a bad
 * value) sends the whole call, unchanged, to the Python implementation of
 * the same function (tavrola._python), which checks it in detail, raises the
 * message naming the argument, or normalises it and comes back through the
 * raw_* entry points below. Both paths end in the same run_* calls.
 *
 * The libraries are found by the Python loader (its search order) and bound
 * here by path: dlopen of a file already open returns the same handle, so
 * the table holds the very functions ctypes sees. Nothing is ever dlclosed,
 * so a pointer read before the GIL is released stays valid.
 */
#ifndef TAVROLA_NATIVE_H
#define TAVROLA_NATIVE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

/* The package takes Python 3.8 on: the two names it uses that came later. */
#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* o) { Py_INCREF(o); return o; }
#endif
#if PY_VERSION_HEX < 0x03090000
#define PyObject_Vectorcall _PyObject_Vectorcall
#endif

#include "../../feature_library/tavrola_features.h"
#include "../../frame_library/tavrola_lib.h"

enum { FRAME_LIB = 0, FEATURE_LIB = 1 };

typedef struct {
  __typeof__(&speaker_detection_handle_frame) motion;
  __typeof__(&regionCumulativeDistribution) tile;
  __typeof__(&adapthisteq) clahe;
  __typeof__(&combine_results) combine;
  __typeof__(&CC_AgeBoundaries) boundaries;
} FrameTable;

typedef struct {
  __typeof__(&print_normalized_cc) dump;
  __typeof__(&compute_stats_CPU) stats;
  __typeof__(&compute_crossings_CPU_direction) direction;
  __typeof__(&compute_crossings_CPU) crossings;
  __typeof__(&compute_2d_histogram_CPU) grid;
  __typeof__(&get_cc_features) features;
  __typeof__(&compute_shape_contexts_CPU) shape_contexts;
} FeatureTable;

/* The Python implementations the fast path hands a call to, by index. */
enum {
  F_MOTION, F_TILE, F_CLAHE, F_COMBINE, F_BOUNDARIES, F_STATS, F_DIRECTION, F_CROSSINGS,
  F_GRID, F_FEATURES, F_SHAPE_CONTEXTS, F_COUNT
};

/* Work, in pixels touched, above which a call runs without the GIL: below
 * it the library returns within a few microseconds and releasing and
 * taking the lock back would cost a noticeable share of the call. */
#define GIL_FREE_PIXELS 16384

typedef struct {
  int bound[2];
  FrameTable frame;
  FeatureTable features;
  PyObject* open_library;       /* Python callable(which): binds a library on first use */
  PyObject* fallback[F_COUNT];  /* Python implementations, for calls the fast path declines */
  PyObject* numpy_empty;        /* numpy.empty and numpy.zeros, or NULL without numpy */
  PyObject* numpy_zeros;
  PyObject* dtype_u8, *dtype_i32, *dtype_f32, *dtype_f64;
  PyObject* ndarray_type;       /* numpy.ndarray, for reading its header directly */
  int numpy_api;                /* numpy's C API is usable (numpy_arrays.c) */
  PyObject* motion_type;        /* the Motion and Boundaries named tuples */
  PyObject* boundaries_type;
  PyObject* names;              /* interned keyword names, a tuple looked up by pointer */
} State;

static inline State* state_of(PyObject* module) { return (State*)PyModule_GetState(module); }

/* Returns the library's table, binding it through the Python loader on
 * first use; NULL with an exception set when it cannot be found. */
int native_ensure(PyObject* module, int which);

/* --- arguments ----------------------------------------------------------- */

/* Parameter lists: names in order, how many may be given by position. */
typedef struct {
  const char* const* names;
  int count;
  int positional;
  int required;
  PyObject** interned; /* filled at module start */
} Signature;

/* Fills slot[i] for each parameter given (NULL for one left out, and for
 * None): 1 on success, 0 when the call does not parse (the Python
 * implementation then raises the TypeError Python itself would). */
int parse_arguments(Signature* sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slot);

/* A 32-bit integer in [low, high] from a Python int or an object with
 * __index__ (not a float): 1, or 0 to decline. */
int take_int32(PyObject* value, long long low, long long high, int32_t* out);
/* A real number (float or int, not bool): 1, or 0 to decline. */
int take_real(PyObject* value, double* out);

/* Element codes of the buffers the libraries take. */
typedef enum { K_U8, K_I32, K_F32, K_F64 } Kind;

/* A buffer of the kind, C-contiguous and aligned (and writable when
 * asked), or 0 with nothing held and no exception (to decline). A plain
 * numpy array of the kind's own dtype is read from its header: 2, with
 * view->obj holding a reference (which also keeps ndarray.resize from
 * moving its memory); anything else goes through the buffer protocol: 1. */
int take_buffer(State* st, PyObject* obj, Kind kind, int writable, Py_buffer* view);

/* A new numpy array of the kind and shape (zeroed or not), or NULL with an
 * exception; its memory in *data. */
PyObject* new_array(State* st, Kind kind, int ndim, const Py_ssize_t* shape, int zero,
                    void** data);

/* numpy_arrays.c: numpy's C API, when built with its headers. */
int numpy_api_ready(void);
PyObject* numpy_api_array(Kind kind, int ndim, const Py_ssize_t* shape, int zero, void** data);

/* Hands the call over to the Python implementation. */
PyObject* fall_back(State* st, int which, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames);

/* A (rows, columns) or (rows, columns, 1) view: 1 with its sizes, else 0. */
int gray_sizes(const Py_buffer* v, int32_t* width, int32_t* height);
/* A view whose shape is (height, width) or (height, width[, channels]). */
int same_layout(const Py_buffer* v, int32_t width, int32_t height, int32_t channels);

/* Buffers a call holds, released together on every way out. */
typedef struct {
  Py_buffer view[8];
  char from_header[8];
  int count;
} Held;

/* take_buffer into the next slot: the view, or NULL to decline. */
static inline Py_buffer* hold(State* st, Held* h, PyObject* obj, Kind kind, int writable) {
  Py_buffer* v = &h->view[h->count];
  int taken = take_buffer(st, obj, kind, writable, v);
  if (!taken) return NULL;
  h->from_header[h->count++] = taken == 2;
  return v;
}

static inline void release_all(Held* h) {
  while (h->count > 0) {
    --h->count;
    if (h->from_header[h->count]) Py_CLEAR(h->view[h->count].obj);
    else PyBuffer_Release(&h->view[h->count]);
  }
}

/* An optional argument that was given (None counts as left out). */
static inline int given(PyObject* o) { return o != NULL && o != Py_None; }

/* The output given by position or as out= (not both: 0 to decline), or
 * NULL for neither. */
static inline int output_given(PyObject* positional, PyObject* out, PyObject** obj) {
  if (given(positional) && given(out)) return 0;
  *obj = given(out) ? out : given(positional) ? positional : NULL;
  return 1;
}

/* A fast-path call under way: the buffers it holds and the result it
 * builds, both let go on every way out, and the call as it came, for
 * handing it over unchanged to the Python implementation. */
typedef struct {
  State* st;
  int which; /* F_MOTION .. F_SHAPE_CONTEXTS */
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;
  Held held;
  PyObject* result;
} Call;

static inline void call_start(Call* c, PyObject* module, int which, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames) {
  c->st = state_of(module);
  c->which = which;
  c->args = args;
  c->nargs = nargs;
  c->kwnames = kwnames;
  c->held.count = 0;
  c->result = NULL;
}

/* The call's buffers are let go and its result returned. */
static inline PyObject* call_done(Call* c) {
  release_all(&c->held);
  return c->result;
}

/* An exception is set: the call lets go of everything and fails. */
static inline PyObject* call_failed(Call* c) {
  release_all(&c->held);
  Py_XDECREF(c->result);
  return NULL;
}

/* The fast path does not take the call: the Python implementation does. */
static inline PyObject* call_declined(Call* c) {
  release_all(&c->held);
  Py_XDECREF(c->result);
  return fall_back(c->st, c->which, c->args, c->nargs, c->kwnames);
}

/* The call ends as a helper said: -1 failed, 0 declined. */
static inline PyObject* call_ended(Call* c, int ready) {
  return ready < 0 ? call_failed(c) : call_declined(c);
}

/* A new array of the kind and shape (zeroed or not) as the call's result,
 * its memory in *data: 1, 0 to decline (no numpy), -1 failed. */
static inline int new_output(Call* c, Kind kind, int ndim, const Py_ssize_t* shape, int zero,
                             void** data) {
  if ((zero ? c->st->numpy_zeros : c->st->numpy_empty) == NULL) return 0;
  c->result = new_array(c->st, kind, ndim, shape, zero, data);
  return c->result != NULL ? 1 : -1;
}

/* The caller's output as the call's result, held writable: the view, or
 * NULL to decline. */
static inline Py_buffer* hold_output(Call* c, PyObject* obj, Kind kind) {
  Py_buffer* v = hold(c->st, &c->held, obj, kind, 1);
  if (v != NULL) c->result = Py_NewRef(obj);
  return v;
}

/* Runs `call` without the GIL when the work is large enough to be worth it. */
#define RUN(work, call)                 \
  do {                                  \
    if ((work) >= GIL_FREE_PIXELS) {    \
      Py_BEGIN_ALLOW_THREADS call;      \
      Py_END_ALLOW_THREADS              \
    } else {                            \
      call;                             \
    }                                   \
  } while (0)

/* A parameter list `var` of frame.c or features.c: its names, how many may
 * be given by position, how many must be given; a call parses into an
 * array of MAX_PARAMETERS slots at most. */
#define MAX_PARAMETERS 10
#define SIGNATURE(var, positional, required, ...)                             \
  static const char* const var##_names[] = {__VA_ARGS__};                      \
  _Static_assert(sizeof(var##_names) / sizeof(char*) <= MAX_PARAMETERS,       \
                 #var ": more than MAX_PARAMETERS");                           \
  static PyObject* var##_interned[sizeof(var##_names) / sizeof(char*)];        \
  static Signature var = {var##_names, sizeof(var##_names) / sizeof(char*),    \
                          positional, required, var##_interned}

/* Method table entries: a public function's fast path, a raw entry point. */
#define FAST(name, fn, doc) \
  {name, (PyCFunction)(void (*)(void))fn, METH_FASTCALL | METH_KEYWORDS, doc}
#define RAW(name, fn) {name, fn, METH_VARARGS, "the library call alone, arguments checked"}

/* Method tables of the two halves. */
extern PyMethodDef frame_methods[];
extern PyMethodDef feature_methods[];
extern Signature* frame_signatures[];
extern Signature* feature_signatures[];

#endif
