/* Fast paths and raw entry points of the feature library's exports: the
 * five block routines on one component or a stack of them, and the shape
 * contexts. print_normalized_cc only has a raw entry: its output goes
 * through file descriptor 1, which the Python side manages. */
#include <stdlib.h>

#include "native.h"

SIGNATURE(stats_sig, 3, 1, "image", "features", "offset", "out", "size");
SIGNATURE(direction_sig, 5, 3, "image", "lines", "horizontal", "features", "offset", "out",
          "size");
SIGNATURE(crossings_sig, 5, 3, "image", "horizontal_lines", "vertical_lines", "features",
          "offset", "out", "size");
SIGNATURE(grid_sig, 5, 3, "image", "grid_size", "grid_scale", "features", "offset", "out",
          "size");
SIGNATURE(features_sig, 8, 7, "image", "skip_first_slot", "use_stats", "horizontal_lines",
          "vertical_lines", "grid_size", "grid_scale", "features", "out", "size");
SIGNATURE(contexts_sig, 6, 5, "image", "distance_bins", "angle_bins", "distance_mode", "points",
          "histograms", "out", "width", "height");

Signature* feature_signatures[] = {&stats_sig, &direction_sig, &crossings_sig, &grid_sig,
                                   &features_sig, &contexts_sig, NULL};

/* Radii and grid sides are squared in 32-bit signed arithmetic. */
#define MAX_SQUARED_SIDE 46340
/* Above this many rings the logarithmic threshold underflows in 32 bits. */
#define MAX_LOG_DISTANCE_BINS 150

/* One block routine's parameters, whichever routine it is. */
typedef struct {
  int routine; /* F_STATS .. F_FEATURES */
  int32_t a, b, c, d, e;
  double scale;
} Block;

/* Values the routine writes from the offset (for get_cc_features, from
 * slot 0: the whole vector). */
static long long block_length(const Block* p) {
  switch (p->routine) {
    case F_STATS: return 5;
    case F_DIRECTION: return 3LL * (p->a > 0 ? p->a : 0);
    case F_CROSSINGS: return 3LL * ((long long)p->a + p->b);
    case F_GRID: return (long long)(p->a > 0 ? p->a : 0) * (p->a > 0 ? p->a : 0);
    default:
      return (p->a ? 1 : 0) + (p->b ? 5 : 0) + 3LL * ((long long)p->c + p->d) +
             (long long)(p->e > 0 ? p->e : 0) * (p->e > 0 ? p->e : 0);
  }
}

/* Smallest component side the routine takes. */
static int32_t least_size(const Block* p) {
  switch (p->routine) {
    case F_DIRECTION: return p->a > 0 ? 2 : 1;
    case F_CROSSINGS: return p->a + p->b > 0 ? 2 : 1;
    case F_FEATURES: return p->c + p->d > 0 ? 2 : 1;
    default: return 1;
  }
}

/* n components of size x size, one after another; row i of the output
 * starts row_stride values after row i-1. */
static void run_blocks(const FeatureTable* t, const Block* p, const uint8_t* images, Py_ssize_t n,
                       int32_t size, double* out, Py_ssize_t row_stride, int32_t offset) {
  const Py_ssize_t pixels = (Py_ssize_t)size * size;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const uint8_t* image = images + i * pixels;
    double* row = out + i * row_stride;
    switch (p->routine) {
      case F_STATS: t->stats(image, size, row, offset); break;
      case F_DIRECTION: t->direction(image, size, row, offset, p->a, p->b); break;
      case F_CROSSINGS: t->crossings(image, size, row, offset, p->a, p->b); break;
      case F_GRID: t->grid(image, size, row, offset, p->a, p->scale); break;
      default: t->features(image, size, p->a, p->b, p->c, p->d, p->e, p->scale, row); break;
    }
  }
}

static void run_blocks_gil_aware(State* st, const Block* p, const uint8_t* images, Py_ssize_t n,
                                 int32_t size, double* out, Py_ssize_t row_stride,
                                 int32_t offset) {
  const FeatureTable* t = &st->features;
  RUN(n * size * size, run_blocks(t, p, images, n, size, out, row_stride, offset));
}

/* A block routine's public function: its parameter list, how it reads
 * the parameters of its own (they stand after the image; NULL for none),
 * and the slots of the arguments every block routine takes. */
typedef struct {
  int routine; /* F_STATS .. F_FEATURES */
  Signature* sig;
  int (*params)(PyObject* const* a, Block* p); /* 1, or 0 to decline */
  int features, offset, out, size;             /* offset -1: get_cc_features has none */
} BlockFunction;

/* The fast path of every block routine, on one component or a stack. */
static PyObject* block_call(PyObject* module, const BlockFunction* f, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames) {
  Call c;
  call_start(&c, module, f->routine, args, nargs, kwnames);
  State* st = c.st;
  PyObject* a[MAX_PARAMETERS];
  Block p = {.routine = f->routine};
  if (!parse_arguments(f->sig, args, nargs, kwnames, a) ||
      (f->params != NULL && !f->params(a, &p)))
    return call_declined(&c);
  PyObject* target_obj;
  int32_t offset = 0;
  if (given(a[f->size]) || !output_given(a[f->features], a[f->out], &target_obj) ||
      (f->offset >= 0 && a[f->offset] != NULL &&
       !take_int32(a[f->offset], 0, INT32_MAX, &offset)))
    return call_declined(&c);
  long long length = block_length(&p);
  if (offset + length > INT32_MAX) return call_declined(&c);
  Py_buffer* image = hold(st, &c.held, a[0], K_U8, 0);
  if (image == NULL) return call_declined(&c);
  Py_ssize_t n = 1;
  int stack = 0;
  int32_t size;
  if (image->ndim == 2 || (image->ndim == 3 && image->shape[2] == 1 &&
                           image->shape[0] == image->shape[1])) {
    if (image->shape[0] != image->shape[1]) return call_declined(&c);
    size = (int32_t)(image->shape[0] < INT32_MAX ? image->shape[0] : INT32_MAX);
  } else if (image->ndim == 3 && image->shape[1] == image->shape[2]) {
    stack = 1;
    n = image->shape[0];
    size = (int32_t)(image->shape[1] < INT32_MAX ? image->shape[1] : INT32_MAX);
  } else {
    return call_declined(&c);
  }
  if (size < least_size(&p) || (long long)size * size >= (1LL << 31)) return call_declined(&c);
  double* target;
  Py_ssize_t row_stride = length;
  if (target_obj != NULL) {
    Py_buffer* v = hold_output(&c, target_obj, K_F64);
    if (v == NULL || (stack ? (v->ndim != 2 || v->shape[0] != n || v->shape[1] < offset + length)
                            : (v->ndim != 1 || v->shape[0] < offset + length)))
      return call_declined(&c);
    target = v->buf;
    row_stride = stack ? v->shape[1] : 0;
  } else {
    const Py_ssize_t shape[2] = {n, length};
    int ready = stack ? new_output(&c, K_F64, 2, shape, 1, (void**)&target)
                      : new_output(&c, K_F64, 1, &shape[1], 1, (void**)&target);
    if (ready <= 0) return call_ended(&c, ready);
    offset = 0;
  }
  if (!native_ensure(module, FEATURE_LIB)) return call_failed(&c);
  run_blocks_gil_aware(st, &p, image->buf, n, size, target, row_stride, offset);
  return call_done(&c);
}

static int direction_params(PyObject* const* a, Block* p) {
  return take_int32(a[1], INT32_MIN, INT32_MAX / 3, &p->a) &&
         take_int32(a[2], INT32_MIN, INT32_MAX, &p->b);
}

static int crossings_params(PyObject* const* a, Block* p) {
  return take_int32(a[1], 0, INT32_MAX / 6, &p->a) && take_int32(a[2], 0, INT32_MAX / 6, &p->b);
}

static int grid_params(PyObject* const* a, Block* p) {
  return take_int32(a[1], INT32_MIN, MAX_SQUARED_SIDE, &p->a) && take_real(a[2], &p->scale);
}

static int features_params(PyObject* const* a, Block* p) {
  return take_int32(a[1], INT32_MIN, INT32_MAX, &p->a) &&
         take_int32(a[2], INT32_MIN, INT32_MAX, &p->b) &&
         take_int32(a[3], 0, INT32_MAX / 6, &p->c) && take_int32(a[4], 0, INT32_MAX / 6, &p->d) &&
         take_int32(a[5], INT32_MIN, MAX_SQUARED_SIDE, &p->e) && take_real(a[6], &p->scale);
}

/* The public functions: routine, parameter list, own parameters, and the
 * slots of features=, offset=, out= and size=. */
#define BLOCK_FUNCTION(name, ...)                                                      \
  static PyObject* name(PyObject* module, PyObject* const* args, Py_ssize_t nargs,     \
                        PyObject* kwnames) {                                           \
    static const BlockFunction f = {__VA_ARGS__};                                      \
    return block_call(module, &f, args, nargs, kwnames);                               \
  }

BLOCK_FUNCTION(stats, F_STATS, &stats_sig, NULL, 1, 2, 3, 4)
BLOCK_FUNCTION(direction, F_DIRECTION, &direction_sig, direction_params, 3, 4, 5, 6)
BLOCK_FUNCTION(crossings, F_CROSSINGS, &crossings_sig, crossings_params, 3, 4, 5, 6)
BLOCK_FUNCTION(grid, F_GRID, &grid_sig, grid_params, 3, 4, 5, 6)
BLOCK_FUNCTION(features, F_FEATURES, &features_sig, features_params, 7, -1, 8, 9)

/* --- shape contexts ------------------------------------------------------ */

/* Points from a list or tuple of (x, y, radius) tuples of ints, into
 * `store` (malloc'ed when there are more than `room`): the count, or -1 to
 * decline. */
static Py_ssize_t points_from_sequence(PyObject* seq, shape_context_point* room, Py_ssize_t fit,
                                       shape_context_point** store) {
  Py_ssize_t count = PySequence_Fast_GET_SIZE(seq);
  PyObject** items = PySequence_Fast_ITEMS(seq);
  *store = room;
  if (count > fit) {
    *store = PyMem_Malloc(sizeof(shape_context_point) * (size_t)count);
    if (*store == NULL) return -1;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* t = items[i];
    shape_context_point* q = &(*store)[i];
    /* Plain ints only: an __index__ of Python code could change the list
     * under the loop; anything else takes the checked path. */
    if (!PyTuple_CheckExact(t) || PyTuple_GET_SIZE(t) != 3 ||
        !PyLong_CheckExact(PyTuple_GET_ITEM(t, 0)) || !PyLong_CheckExact(PyTuple_GET_ITEM(t, 1)) ||
        !PyLong_CheckExact(PyTuple_GET_ITEM(t, 2)) ||
        !take_int32(PyTuple_GET_ITEM(t, 0), INT32_MIN, INT32_MAX, &q->x) ||
        !take_int32(PyTuple_GET_ITEM(t, 1), INT32_MIN, INT32_MAX, &q->y) ||
        !take_int32(PyTuple_GET_ITEM(t, 2), INT32_MIN, INT32_MAX, &q->radius))
      return -1;
  }
  return count;
}

/* Pixels a point's disc can touch: (2r+1)^2 clipped to the image. */
static Py_ssize_t disc_work(const shape_context_point* p, Py_ssize_t count, Py_ssize_t area) {
  Py_ssize_t work = 0;
  for (Py_ssize_t i = 0; i < count && work < GIL_FREE_PIXELS; ++i) {
    Py_ssize_t side = p[i].radius > 0 ? 2 * (Py_ssize_t)p[i].radius + 1 : 1;
    work += side * side < area ? side * side : area;
  }
  return work;
}

/* The fast path of compute_shape_contexts_CPU; points given as a sequence
 * are copied into room[] or, when more, into a block *store points at. */
static PyObject* contexts_call(PyObject* module, shape_context_point* room,
                               shape_context_point** store, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames) {
  Call c;
  call_start(&c, module, F_SHAPE_CONTEXTS, args, nargs, kwnames);
  State* st = c.st;
  PyObject *a[9], *target_obj;
  int32_t width, height, bins, sectors, mode;
  if (!parse_arguments(&contexts_sig, args, nargs, kwnames, a) || given(a[7]) || given(a[8]) ||
      !output_given(a[5], a[6], &target_obj))
    return call_declined(&c);
  Py_buffer* image = hold(st, &c.held, a[0], K_U8, 0);
  if (image == NULL || !gray_sizes(image, &width, &height) ||
      !take_int32(a[1], 1, INT32_MAX, &bins) || !take_int32(a[2], 1, INT32_MAX, &sectors) ||
      !take_int32(a[3], INT32_MIN, INT32_MAX, &mode) ||
      (mode == 0 && bins > MAX_LOG_DISTANCE_BINS))
    return call_declined(&c);
  const shape_context_point* points;
  Py_ssize_t count;
  if (PyList_CheckExact(a[4]) || PyTuple_CheckExact(a[4])) {
    count = points_from_sequence(a[4], room, 8, store);
    if (count < 0) return call_declined(&c);
    points = *store;
  } else {
    Py_buffer* v = hold(st, &c.held, a[4], K_I32, 0);
    if (v == NULL || v->ndim > 2 || (v->ndim == 2 && v->shape[1] != 3) ||
        (v->len / 4) % 3 != 0)
      return call_declined(&c);
    count = v->len / 12;
    points = v->buf;
  }
  if (count > INT32_MAX) return call_declined(&c);
  for (Py_ssize_t i = 0; i < count; ++i)
    if (points[i].radius > MAX_SQUARED_SIDE) return call_declined(&c);
  long long cells = (long long)count * bins;
  if (cells >= (1LL << 31)) return call_declined(&c);
  cells *= sectors;
  if (cells >= (1LL << 31)) return call_declined(&c);
  float* target;
  if (target_obj != NULL) {
    Py_buffer* v = hold_output(&c, target_obj, K_F32);
    if (v == NULL || (v->ndim == 1 ? v->shape[0] < cells
                                   : (v->ndim != 3 || v->shape[0] != count ||
                                      v->shape[1] != bins || v->shape[2] != sectors)))
      return call_declined(&c);
    target = v->buf;
  } else {
    const Py_ssize_t shape[3] = {count, bins, sectors};
    int ready = new_output(&c, K_F32, 3, shape, 1, (void**)&target);
    if (ready <= 0) return call_ended(&c, ready);
  }
  if (!native_ensure(module, FEATURE_LIB)) return call_failed(&c);
  const uint8_t* pixels = image->buf;
  __typeof__(st->features.shape_contexts) call = st->features.shape_contexts;
  RUN(disc_work(points, count, (Py_ssize_t)width * height),
      call(pixels, width, height, bins, sectors, mode, points, (int32_t)count, target));
  return call_done(&c);
}

static PyObject* shape_contexts(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  shape_context_point room[8];
  shape_context_point* store = room;
  PyObject* result = contexts_call(module, room, &store, args, nargs, kwnames);
  if (store != room) PyMem_Free(store);
  return result;
}

/* --- raw entry points: arguments checked by the Python implementation ----- */

/* raw_blocks(routine, images, n, size, out, row_stride, offset, a, b, c, d, e, scale) */
static PyObject* raw_blocks(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer images, out;
  Block p;
  Py_ssize_t n, row_stride;
  int32_t size, offset;
  if (!PyArg_ParseTuple(args, "iy*niw*niiiiiid", &p.routine, &images, &n, &size, &out,
                        &row_stride, &offset, &p.a, &p.b, &p.c, &p.d, &p.e, &p.scale))
    return NULL;
  PyObject* ret = NULL;
  long long length = block_length(&p);
  if (p.routine < F_STATS || p.routine > F_FEATURES || n < 0 || size < least_size(&p) ||
      offset < 0 || row_stride < 0 || length < 0 ||
      (Py_ssize_t)images.len / ((Py_ssize_t)size * size) < n ||
      (n > 0 && (Py_ssize_t)(out.len / 8) < (n - 1) * row_stride + offset + length)) {
    PyErr_SetString(PyExc_ValueError, "tavrola: block arguments outside the buffers");
    goto done;
  }
  if (!native_ensure(module, FEATURE_LIB)) goto done;
  run_blocks_gil_aware(st, &p, images.buf, n, size, out.buf, row_stride, offset);
  ret = Py_NewRef(Py_None);
done:
  PyBuffer_Release(&images);
  PyBuffer_Release(&out);
  return ret;
}

/* raw_shape_contexts(image, width, height, bins, sectors, mode, points, count, histograms) */
static PyObject* raw_shape_contexts(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer image, points, hist;
  int32_t w, h, bins, sectors, mode, count;
  if (!PyArg_ParseTuple(args, "y*iiiiiy*iw*", &image, &w, &h, &bins, &sectors, &mode, &points,
                        &count, &hist))
    return NULL;
  PyObject* ret = NULL;
  long long cells = (long long)count * bins * sectors;
  if (w < 0 || h < 0 || bins < 1 || sectors < 1 || count < 0 ||
      image.len < (Py_ssize_t)w * h || points.len < (Py_ssize_t)count * 12 ||
      hist.len / 4 < cells) {
    PyErr_SetString(PyExc_ValueError, "tavrola: shape-context arguments outside the buffers");
    goto done;
  }
  if (!native_ensure(module, FEATURE_LIB)) goto done;
  const shape_context_point* p = points.buf;
  RUN(disc_work(p, count, (Py_ssize_t)w * h),
      st->features.shape_contexts(image.buf, w, h, bins, sectors, mode, p, count, hist.buf));
  ret = Py_NewRef(Py_None);
done:
  PyBuffer_Release(&image);
  PyBuffer_Release(&points);
  PyBuffer_Release(&hist);
  return ret;
}

/* raw_dump(image, size, background, ink): texts as bytes without NUL */
static PyObject* raw_dump(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer image;
  int32_t size;
  const char *background, *ink;
  if (!PyArg_ParseTuple(args, "y*iyy", &image, &size, &background, &ink)) return NULL;
  PyObject* ret = NULL;
  if (size > 0 && image.len / size < size) {
    PyErr_SetString(PyExc_ValueError, "tavrola: image shorter than size x size");
    goto done;
  }
  if (!native_ensure(module, FEATURE_LIB)) goto done;
  st->features.dump(image.buf, size, background, ink);
  ret = Py_NewRef(Py_None);
done:
  PyBuffer_Release(&image);
  return ret;
}

#include "feature_docs.h"

PyMethodDef feature_methods[] = {
    FAST("compute_stats_CPU", stats, stats_doc),
    FAST("compute_crossings_CPU_direction", direction, direction_doc),
    FAST("compute_crossings_CPU", crossings, crossings_doc),
    FAST("compute_2d_histogram_CPU", grid, grid_doc),
    FAST("get_cc_features", features, features_doc),
    FAST("compute_shape_contexts_CPU", shape_contexts, contexts_doc),
    RAW("raw_blocks", raw_blocks),
    RAW("raw_shape_contexts", raw_shape_contexts),
    RAW("raw_dump", raw_dump),
    {NULL, NULL, 0, NULL}};
