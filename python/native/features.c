/* Fast paths and raw entry points of the feature library's exports: the
 * five block routines on one component or a stack of them, and the shape
 * contexts. print_normalized_cc only has a raw entry: its output goes
 * through file descriptor 1, which the Python side manages. */
#include <stdlib.h>

#include "native.h"

#define SIGNATURE(var, positional, required, ...)                             \
  static const char* const var##_names[] = {__VA_ARGS__};                      \
  static PyObject* var##_interned[sizeof(var##_names) / sizeof(char*)];        \
  static Signature var = {var##_names, sizeof(var##_names) / sizeof(char*),    \
                          positional, required, var##_interned}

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

/* The fast path of every block routine: `a` holds the parsed arguments,
 * image first; params/`offset_slot`/`features_slot`/`out_slot`/`size_slot`
 * say where the rest are. */
static PyObject* block_call(PyObject* module, int routine, Block* p, PyObject* image_obj,
                            PyObject* offset_obj, PyObject* features_obj, PyObject* out_obj,
                            PyObject* size_obj, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  State* st = state_of(module);
  Held held = {.count = 0};
  PyObject* result = NULL;
  int32_t offset = 0;
  if (given(size_obj) || (given(features_obj) && given(out_obj)) ||
      (offset_obj != NULL && !take_int32(offset_obj, 0, INT32_MAX, &offset)))
    goto decline;
  long long length = block_length(p);
  if (offset + length > INT32_MAX) goto decline;
  Py_buffer* image = hold(st, &held, image_obj, K_U8, 0);
  if (image == NULL) goto decline;
  Py_ssize_t n = 1;
  int stack = 0;
  int32_t size;
  if (image->ndim == 2 || (image->ndim == 3 && image->shape[2] == 1 &&
                           image->shape[0] == image->shape[1])) {
    if (image->shape[0] != image->shape[1]) goto decline;
    size = (int32_t)(image->shape[0] < INT32_MAX ? image->shape[0] : INT32_MAX);
  } else if (image->ndim == 3 && image->shape[1] == image->shape[2]) {
    stack = 1;
    n = image->shape[0];
    size = (int32_t)(image->shape[1] < INT32_MAX ? image->shape[1] : INT32_MAX);
  } else {
    goto decline;
  }
  if (size < least_size(p) || (long long)size * size >= (1LL << 31)) goto decline;
  PyObject* target_obj = given(out_obj) ? out_obj : features_obj;
  double* target;
  Py_ssize_t row_stride = length;
  if (given(target_obj)) {
    Py_buffer* v = hold(st, &held, target_obj, K_F64, 1);
    if (v == NULL) goto decline;
    if (stack ? (v->ndim != 2 || v->shape[0] != n || v->shape[1] < offset + length)
              : (v->ndim != 1 || v->shape[0] < offset + length))
      goto decline;
    target = v->buf;
    row_stride = stack ? v->shape[1] : 0;
    result = Py_NewRef(target_obj);
  } else {
    if (st->numpy_zeros == NULL) goto decline;
    const Py_ssize_t shape[2] = {n, length};
    result = stack ? new_array(st, K_F64, 2, shape, 1, (void**)&target)
                   : new_array(st, K_F64, 1, &shape[1], 1, (void**)&target);
    if (result == NULL) goto fail;
    offset = 0;
  }
  if (!native_ensure(module, FEATURE_LIB)) goto fail;
  run_blocks_gil_aware(st, p, image->buf, n, size, target, row_stride, offset);
  release_all(&held);
  return result;
decline:
  release_all(&held);
  Py_XDECREF(result);
  return fall_back(st, routine, args, nargs, kwnames);
fail:
  release_all(&held);
  Py_XDECREF(result);
  return NULL;
}

static PyObject* stats(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  PyObject* a[5];
  Block p = {.routine = F_STATS};
  if (!parse_arguments(&stats_sig, args, nargs, kwnames, a))
    return fall_back(state_of(module), F_STATS, args, nargs, kwnames);
  return block_call(module, F_STATS, &p, a[0], a[2], a[1], a[3], a[4], args, nargs, kwnames);
}

static PyObject* direction(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  PyObject* a[7];
  Block p = {.routine = F_DIRECTION};
  if (!parse_arguments(&direction_sig, args, nargs, kwnames, a) ||
      !take_int32(a[1], INT32_MIN, INT32_MAX / 3, &p.a) ||
      !take_int32(a[2], INT32_MIN, INT32_MAX, &p.b))
    return fall_back(state_of(module), F_DIRECTION, args, nargs, kwnames);
  return block_call(module, F_DIRECTION, &p, a[0], a[4], a[3], a[5], a[6], args, nargs, kwnames);
}

static PyObject* crossings(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  PyObject* a[7];
  Block p = {.routine = F_CROSSINGS};
  if (!parse_arguments(&crossings_sig, args, nargs, kwnames, a) ||
      !take_int32(a[1], 0, INT32_MAX / 6, &p.a) || !take_int32(a[2], 0, INT32_MAX / 6, &p.b))
    return fall_back(state_of(module), F_CROSSINGS, args, nargs, kwnames);
  return block_call(module, F_CROSSINGS, &p, a[0], a[4], a[3], a[5], a[6], args, nargs, kwnames);
}

static PyObject* grid(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  PyObject* a[7];
  Block p = {.routine = F_GRID};
  if (!parse_arguments(&grid_sig, args, nargs, kwnames, a) ||
      !take_int32(a[1], INT32_MIN, MAX_SQUARED_SIDE, &p.a) || !take_real(a[2], &p.scale))
    return fall_back(state_of(module), F_GRID, args, nargs, kwnames);
  return block_call(module, F_GRID, &p, a[0], a[4], a[3], a[5], a[6], args, nargs, kwnames);
}

static PyObject* features(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  PyObject* a[10];
  Block p = {.routine = F_FEATURES};
  if (!parse_arguments(&features_sig, args, nargs, kwnames, a) ||
      !take_int32(a[1], INT32_MIN, INT32_MAX, &p.a) ||
      !take_int32(a[2], INT32_MIN, INT32_MAX, &p.b) ||
      !take_int32(a[3], 0, INT32_MAX / 6, &p.c) || !take_int32(a[4], 0, INT32_MAX / 6, &p.d) ||
      !take_int32(a[5], INT32_MIN, MAX_SQUARED_SIDE, &p.e) || !take_real(a[6], &p.scale))
    return fall_back(state_of(module), F_FEATURES, args, nargs, kwnames);
  return block_call(module, F_FEATURES, &p, a[0], NULL, a[7], a[8], a[9], args, nargs, kwnames);
}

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

static PyObject* shape_contexts(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  State* st = state_of(module);
  Held held = {.count = 0};
  PyObject* result = NULL;
  PyObject* a[9];
  shape_context_point room[8];
  shape_context_point* store = room;
  int32_t width, height, bins, sectors, mode;
  if (!parse_arguments(&contexts_sig, args, nargs, kwnames, a) || given(a[7]) || given(a[8]) ||
      (given(a[5]) && given(a[6])))
    goto decline;
  Py_buffer* image = hold(st, &held, a[0], K_U8, 0);
  if (image == NULL || !gray_sizes(image, &width, &height) ||
      !take_int32(a[1], 1, INT32_MAX, &bins) || !take_int32(a[2], 1, INT32_MAX, &sectors) ||
      !take_int32(a[3], INT32_MIN, INT32_MAX, &mode) ||
      (mode == 0 && bins > MAX_LOG_DISTANCE_BINS))
    goto decline;
  const shape_context_point* points;
  Py_ssize_t count;
  if (PyList_CheckExact(a[4]) || PyTuple_CheckExact(a[4])) {
    count = points_from_sequence(a[4], room, 8, &store);
    if (count < 0) goto decline;
    points = store;
  } else {
    Py_buffer* v = hold(st, &held, a[4], K_I32, 0);
    if (v == NULL || v->ndim > 2 || (v->ndim == 2 && v->shape[1] != 3) ||
        (v->len / 4) % 3 != 0)
      goto decline;
    count = v->len / 12;
    points = v->buf;
  }
  if (count > INT32_MAX) goto decline;
  for (Py_ssize_t i = 0; i < count; ++i)
    if (points[i].radius > MAX_SQUARED_SIDE) goto decline;
  long long cells = (long long)count * bins;
  if (cells >= (1LL << 31)) goto decline;
  cells *= sectors;
  if (cells >= (1LL << 31)) goto decline;
  PyObject* target_obj = given(a[6]) ? a[6] : a[5];
  float* target;
  if (given(target_obj)) {
    Py_buffer* v = hold(st, &held, target_obj, K_F32, 1);
    if (v == NULL) goto decline;
    if (v->ndim == 1 ? v->shape[0] < cells
                     : (v->ndim != 3 || v->shape[0] != count || v->shape[1] != bins ||
                        v->shape[2] != sectors))
      goto decline;
    target = v->buf;
    result = Py_NewRef(target_obj);
  } else {
    if (st->numpy_zeros == NULL) goto decline;
    const Py_ssize_t shape[3] = {count, bins, sectors};
    result = new_array(st, K_F32, 3, shape, 1, (void**)&target);
    if (result == NULL) goto fail;
  }
  if (!native_ensure(module, FEATURE_LIB)) goto fail;
  const uint8_t* pixels = image->buf;
  __typeof__(st->features.shape_contexts) call = st->features.shape_contexts;
  RUN(disc_work(points, count, (Py_ssize_t)width * height),
      call(pixels, width, height, bins, sectors, mode, points, (int32_t)count, target));
  if (store != room) PyMem_Free(store);
  release_all(&held);
  return result;
decline:
  if (store != room) PyMem_Free(store);
  release_all(&held);
  Py_XDECREF(result);
  return fall_back(st, F_SHAPE_CONTEXTS, args, nargs, kwnames);
fail:
  if (store != room) PyMem_Free(store);
  release_all(&held);
  Py_XDECREF(result);
  return NULL;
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

#define FAST(name, fn, doc) \
  {name, (PyCFunction)(void (*)(void))fn, METH_FASTCALL | METH_KEYWORDS, doc}
#define RAW(name, fn) {name, fn, METH_VARARGS, "the library call alone, arguments checked"}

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
