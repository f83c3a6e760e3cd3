/* Fast paths and raw entry points of the frame library's five exports. */
#include "native.h"

/* The second number matches the arguments the fast path reads without a NULL check: frame_a,
   frame_b and threshold. step may be absent, and giving width, height or channels makes motion()
   decline. */
SIGNATURE(motion_sig, 4, 3, "frame_a", "frame_b", "threshold", "step", "width", "height",
          "channels");
SIGNATURE(tile_sig, 7, 5, "image", "first_column", "last_column", "first_row", "last_row",
          "clip_limit", "distribution", "out", "width", "height");
/* Only image has to be present; clahe() holds the defaults for the clip limit and both tile
   counts. */
SIGNATURE(clahe_sig, 5, 1, "image", "clip_limit", "tiles_x", "tiles_y", "output", "out", "width",
          "height");
SIGNATURE(combine_sig, 4, 3, "first_image", "second_image", "threshold", "result", "out",
          "width", "height");
SIGNATURE(boundaries_sig, 4, 3, "labels", "ages", "label_count", "out", "width", "height");

/* The NULL marks the end of the list, so a new signature goes in front of it. */
Signature* frame_signatures[] = {&motion_sig, &tile_sig, &clahe_sig, &combine_sig,
                                 &boundaries_sig, NULL};

/* The caller's writable one-dimensional buffer of at least `least`
 * elements: the view, or NULL to decline. */
static Py_buffer* hold_vector(State* st, Held* held, PyObject* obj, Kind kind, Py_ssize_t least) {
  /* The last argument asks for a writable view, where the inputs are held with 0. A view that
     fails the test below is not released here, because `held` keeps track of it. */
  Py_buffer* v = hold(st, held, obj, kind, 1);
  /* ndim is tested before shape[0] because a zero-dimensional view has no shape entry to read. */
  return v != NULL && v->ndim == 1 && v->shape[0] >= least ? v : NULL;
}

/* The call's result: a new (height, width) uint8 image, or the caller's
 * output `obj` checked against that shape. 1 with its memory in *target,
 * 0 to decline, -1 failed. */
static int image_output(Call* c, PyObject* obj, int32_t width, int32_t height,
                        uint8_t** target) {
  if (obj != NULL) {
    Py_buffer* v = hold_output(c, obj, K_U8);
    /* The match is exact, unlike hold_vector, which also takes a longer buffer. */
    if (v == NULL || !same_layout(v, width, height, 1)) return 0;
    *target = v->buf;
    return 1;
  }
  /* Rows come first in the array shape, while the parameters of this file's functions put width
     first. */
  Py_ssize_t shape[] = {height, width};
  return new_output(c, K_U8, 2, shape, 0, (void**)target);
}

/* NULL entries are skipped, but each of the first `count` slots must have been assigned. */
static void drop_items(PyObject** items, int count) {
  for (int i = 0; i < count; ++i) Py_XDECREF(items[i]);
}

/* `count` new one-dimensional arrays, of kinds[i] and lengths[i], their
 * memory in data[i]: all of them, or none with an exception (0). */
static int new_vectors(State* st, int count, const Kind* kinds, const Py_ssize_t* lengths,
                       PyObject** items, void** data) {
  for (int i = 0; i < count; ++i) {
    items[i] = new_array(st, kinds[i], 1, &lengths[i], 0, &data[i]);
    if (items[i] == NULL) {
      /* Slots from i on hold no reference yet. If the third of six arrays fails, i is 2 and just
         items 0 and 1 are dropped. */
      drop_items(items, i);
      return 0;
    }
  }
  return 1;
}

/* A named tuple of `count` items, taking the references; NULL when an
 * item is (the exception of the failure that left it out stays set). */
static PyObject* named_tuple(PyObject* type, PyObject** items, int count) {
  PyObject* t = NULL;
  int complete = 1;
  /* The whole array is checked before anything is allocated, so a missing item never ends up
     inside a tuple. */
  for (int i = 0; i < count; ++i) complete &= items[i] != NULL;
  if (complete) t = ((PyTypeObject*)type)->tp_alloc((PyTypeObject*)type, count);
  /* PyTuple_SET_ITEM takes over each reference. Without a tuple, whether an item was missing or
     tp_alloc failed, the references are dropped here, so the caller must not touch items
     afterwards. */
  for (int i = 0; i < count; ++i) {
    if (t != NULL) PyTuple_SET_ITEM(t, i, items[i]);
    else Py_XDECREF(items[i]);
  }
  return t;
}

/* Takes no output argument: the three vectors are new arrays on each call, and the result is a
   named tuple built here. That is why it releases its views itself instead of ending in call_done. */
static PyObject* motion(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  Call c;
  call_start(&c, module, F_MOTION, args, nargs, kwnames);
  State* st = c.st;
  PyObject* a[7];
  /* Without numpy_empty the result arrays cannot be made, and there is no caller's buffer to use
     instead, so the call is declined at once. */
  if (!parse_arguments(&motion_sig, args, nargs, kwnames, a) || given(a[4]) || given(a[5]) ||
      given(a[6]) || st->numpy_empty == NULL)
    return call_declined(&c);
  Py_buffer* fa = hold(st, &c.held, a[0], K_U8, 0);
  /* The second frame is held only if the first was, so the one NULL test on fb covers both. */
  Py_buffer* fb = fa ? hold(st, &c.held, a[1], K_U8, 0) : NULL;
  if (fb == NULL || fa->ndim < 2 || fa->ndim > 3) return call_declined(&c);
  /* A two-dimensional frame counts as having one channel. */
  int32_t channels = fa->ndim == 3 ? (int32_t)fa->shape[2] : 1;
  Py_ssize_t bytes = fa->shape[0] * fa->shape[1] * (fa->ndim == 3 ? fa->shape[2] : 1);
  /* The byte count has to stay below 2^31. A 1920 x 1080 x 3 frame has 6220800 bytes and passes; a
     gray 46341 x 46341 frame has 2147488281 and is declined. */
  if (bytes >= ((Py_ssize_t)1 << 31)) return call_declined(&c);
  int32_t height = (int32_t)fa->shape[0], width = (int32_t)fa->shape[1];
  int32_t threshold, step = 1;
  /* The second frame must have the first one's height, width and channels. Any int32 threshold is
     accepted, but step must be at least 1, and it stays 1 when absent. */
  if (!same_layout(fb, width, height, channels) || !take_int32(a[2], INT32_MIN, INT32_MAX,
                                                                &threshold) ||
      (a[3] != NULL && !take_int32(a[3], 1, INT32_MAX, &step)))
    return call_declined(&c);
  /* Loading the library before the arrays are made means that a failure here leaves no arrays to
     drop. */
  if (!native_ensure(module, FRAME_LIB)) return call_failed(&c);
  /* Motion(changed, box, centre, spread): the count comes from the call. */
  static const Kind kinds[] = {K_F64, K_F64, K_F64};
  /* The lengths of box, centre and spread, in that order; they must agree with the sizes
     raw_motion checks. */
  static const Py_ssize_t lengths[] = {4, 2, 2};
  PyObject* items[4];
  double* out[3];
  /* The arrays go into slots 1 to 3; slot 0 is kept for the changed count, which is known only
     after the call. */
  if (!new_vectors(st, 3, kinds, lengths, items + 1, (void**)out)) return call_failed(&c);
  int32_t changed;
  const uint8_t *pa = fa->buf, *pb = fb->buf;
  RUN(bytes, changed = st->frame.motion(pa, pb, width, height, channels, threshold, step,
                                        out[0], out[1], out[2]));
  /* The views are no longer needed once the library returns, so they are released ahead of both
     the error exit and the normal one. */
  release_all(&c.held);
  if (changed < 0) {
    /* Slot 0 is still unset at this point, so only the three arrays are dropped. */
    drop_items(items + 1, 3);
    return PyErr_Format(PyExc_MemoryError,
                        "speaker_detection_handle_frame: the library could not allocate its "
                        "scratch memory");
  }
  /* This may yield NULL; named_tuple then drops the three arrays and returns NULL with the
     exception still set. */
  items[0] = PyLong_FromLong(changed);
  return named_tuple(st->motion_type, items, 4);
}

static PyObject* tile(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  Call c;
  call_start(&c, module, F_TILE, args, nargs, kwnames);
  State* st = c.st;
  PyObject *a[10], *obj;
  if (!parse_arguments(&tile_sig, args, nargs, kwnames, a) || given(a[8]) || given(a[9]) ||
      !output_given(a[6], a[7], &obj))
    return call_declined(&c);
  Py_buffer* image = hold(st, &c.held, a[0], K_U8, 0);
  int32_t width, height, bounds[4];
  double clip = 0.0;
  if (image == NULL || !gray_sizes(image, &width, &height)) return call_declined(&c);
  /* The bounds arrive as first column, last column, first row, last row, and are inclusive. With a
     640 x 480 image the columns may go up to 639 and the rows up to 479. An image with an empty
     side has no valid index and is declined. */
  for (int i = 0; i < 4; ++i)
    if (!take_int32(a[1 + i], 0, (i < 2 ? width : height) - 1, &bounds[i]))
      return call_declined(&c);
  if (a[5] != NULL && !take_real(a[5], &clip)) return call_declined(&c);
  double* target;
  if (obj != NULL) {
    Py_buffer* v = hold_vector(st, &c.held, obj, K_F64, 256);
    if (v == NULL) return call_declined(&c);
    target = v->buf;
    /* hold_vector yields just a view, so the caller's object is made the call's result here, with
       a reference of its own. */
    c.result = Py_NewRef(obj);
  } else {
    const Py_ssize_t n = 256;
    int ready = new_output(&c, K_F64, 1, &n, 0, (void**)&target);
    /* 0 means decline and -1 means an exception is set; call_ended takes either. */
    if (ready <= 0) return call_ended(&c, ready);
  }
  if (!native_ensure(module, FRAME_LIB)) return call_failed(&c);
  /* Both ends belong to the tile, hence the + 1: columns 0 to 79 and rows 0 to 59 give 80 * 60 =
     4800 pixels of work. */
  Py_ssize_t work = (Py_ssize_t)(bounds[1] - bounds[0] + 1) * (bounds[3] - bounds[2] + 1);
  const uint8_t* pixels = image->buf;
  RUN(work, st->frame.tile(pixels, width, height, bounds[0], bounds[1], bounds[2], bounds[3],
                           clip, target));
  return call_done(&c);
}

static PyObject* clahe(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  Call c;
  call_start(&c, module, F_CLAHE, args, nargs, kwnames);
  State* st = c.st;
  PyObject *a[8], *obj;
  if (!parse_arguments(&clahe_sig, args, nargs, kwnames, a) || given(a[6]) || given(a[7]))
    return call_declined(&c);
  Py_buffer* image = hold(st, &c.held, a[0], K_U8, 0);
  int32_t width, height, tiles_x = 8, tiles_y = 8;
  double clip = 0.01;
  /* gray_sizes has to come first, because width and height are the upper limits for the tile
     counts. The later comparisons with tiles_x and tiles_y are there for the defaults: an image 5
     pixels wide with no tiles_x given would otherwise be cut into 8 tiles across. */
  if (image == NULL || !gray_sizes(image, &width, &height) ||
      (a[1] != NULL && !take_real(a[1], &clip)) ||
      (a[2] != NULL && !take_int32(a[2], 1, width, &tiles_x)) ||
      (a[3] != NULL && !take_int32(a[3], 1, height, &tiles_y)) || tiles_x > width ||
      tiles_y > height || !output_given(a[4], a[5], &obj))
    return call_declined(&c);
  uint8_t* target;
  int ready = image_output(&c, obj, width, height, &target);
  if (ready <= 0) return call_ended(&c, ready);
  if (!native_ensure(module, FRAME_LIB)) return call_failed(&c);
  int32_t done;
  const uint8_t* pixels = image->buf;
  /* Tile histograms and mappings make even a small image take microseconds. */
  RUN(GIL_FREE_PIXELS, done = st->frame.clahe(pixels, width, height, clip, tiles_x, tiles_y,
                                              target));
  /* A negative status means that the tile mappings could not be allocated. call_failed ends the
     call first, and PyErr_Format then sets the exception and supplies the NULL to return. */
  if (done < 0) {
    call_failed(&c);
    return PyErr_Format(PyExc_MemoryError,
                        "adapthisteq: the library could not allocate its tile mappings");
  }
  return call_done(&c);
}

static PyObject* combine(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  Call c;
  call_start(&c, module, F_COMBINE, args, nargs, kwnames);
  State* st = c.st;
  PyObject *a[7], *obj;
  if (!parse_arguments(&combine_sig, args, nargs, kwnames, a) || given(a[5]) || given(a[6]))
    return call_declined(&c);
  Py_buffer* first = hold(st, &c.held, a[0], K_U8, 0);
  Py_buffer* second = first ? hold(st, &c.held, a[1], K_U8, 0) : NULL;
  int32_t width, height, threshold;
  /* The first image sets the size the second must match. The threshold is limited to 0..255, so
     the cast to uint8_t in the call below cannot change it. */
  if (second == NULL || !gray_sizes(first, &width, &height) ||
      !same_layout(second, width, height, 1) || !take_int32(a[2], 0, 255, &threshold) ||
      !output_given(a[3], a[4], &obj))
    return call_declined(&c);
  uint8_t* target;
  int ready = image_output(&c, obj, width, height, &target);
  if (ready <= 0) return call_ended(&c, ready);
  if (!native_ensure(module, FRAME_LIB)) return call_failed(&c);
  const uint8_t *pa = first->buf, *pb = second->buf;
  /* Each pixel counts for an eighth in the work estimate: 1920 x 1080 gives 2073600 / 8 = 259200. */
  RUN((Py_ssize_t)width * height / 8,
      st->frame.combine(pa, pb, width, height, (uint8_t)threshold, target));
  return call_done(&c);
}

/* Five int32 extents and counts, then the float32 minimum ages. */
static const Kind boundary_kinds[6] = {K_I32, K_I32, K_I32, K_I32, K_I32, K_F32};

/* The six outputs of CC_AgeBoundaries: new arrays, or the caller's six
 * one-dimensional buffers of at least `count` entries. 1 with the six in
 * items (each a reference) and their memory in targets, 0 to decline, -1
 * failed. */
static int boundary_outputs(Call* c, PyObject* out, int32_t count, PyObject** items,
                            void** targets) {
  if (given(out)) {
    /* Only exact tuples and lists are taken, as the PySequence_Fast macros below work directly on
       their storage. */
    if (!(PyTuple_CheckExact(out) || PyList_CheckExact(out)) ||
        PySequence_Fast_GET_SIZE(out) != 6)
      return 0;
    PyObject** given_items = PySequence_Fast_ITEMS(out);
    for (int i = 0; i < 6; ++i) {
      Py_buffer* v = hold_vector(c->st, &c->held, given_items[i], boundary_kinds[i], count);
      if (v == NULL) return 0;
      targets[i] = v->buf;
    }
    /* References are taken in a second loop, after the six buffers have passed. A decline halfway
       through the first loop therefore leaves nothing to give back. */
    for (int i = 0; i < 6; ++i) items[i] = Py_NewRef(given_items[i]);
    return 1;
  }
  /* numpy is needed only on this path; a caller who brings the buffers can do without it. */
  if (c->st->numpy_empty == NULL) return 0;
  const Py_ssize_t n = count, lengths[6] = {n, n, n, n, n, n};
  /* new_vectors reports failure as 0 with an exception set. It becomes -1 here, since 0 would tell
     the caller to decline. */
  return new_vectors(c->st, 6, boundary_kinds, lengths, items, targets) ? 1 : -1;
}

static PyObject* boundaries(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  Call c;
  call_start(&c, module, F_BOUNDARIES, args, nargs, kwnames);
  State* st = c.st;
  PyObject* a[6];
  if (!parse_arguments(&boundaries_sig, args, nargs, kwnames, a) || given(a[4]) ||
      given(a[5]))
    return call_declined(&c);
  Py_buffer* labels = hold(st, &c.held, a[0], K_I32, 0);
  Py_buffer* ages = labels ? hold(st, &c.held, a[1], K_F32, 0) : NULL;
  int32_t width, height, count;
  if (ages == NULL || !gray_sizes(labels, &width, &height) ||
      !same_layout(ages, width, height, 1) || !take_int32(a[2], 0, INT32_MAX, &count))
    return call_declined(&c);
  PyObject* items[6];
  void* out[6];
  int ready = boundary_outputs(&c, a[3], count, items, out);
  /* On 0 or -1 no references are left in items, so nothing is dropped here. */
  if (ready <= 0) return call_ended(&c, ready);
  if (!native_ensure(module, FRAME_LIB)) {
    /* The six references belong to this function and not to the call record, so they have to be
       dropped by hand before the call is failed. */
    drop_items(items, 6);
    return call_failed(&c);
  }
  const int32_t* pl = labels->buf;
  const float* pa = ages->buf;
  int32_t done;
  RUN((Py_ssize_t)width * height,
      done = st->frame.boundaries(pl, pa, width, height, count, out[0], out[1], out[2], out[3],
                                  out[4], out[5]));
  (void)done; /* the library reports nothing but success for checked arguments */
  release_all(&c.held);
  /* When the caller passed out, the tuple holds those same six objects; otherwise it holds the new
     arrays. */
  return named_tuple(st->boundaries_type, items, 6);
}

/* --- raw entry points: arguments checked by the Python implementation ----- */

/* Refuses a buffer shorter than the call needs: the checks upstream make
 * this unreachable, but a slip there must not become a stray write. */
static int long_enough(const Py_buffer* v, long long elements, long long itemsize,
                       const char* name) {
  /* A negative element count, as from one negative side, is refused whatever the buffer's length,
     and the message then gives the need as 0. For box, 4 elements of 8 bytes need 32 bytes. */
  if (elements < 0 || v->len < elements * itemsize) {
    PyErr_Format(PyExc_ValueError, "tavrola: %s holds %zd bytes, the call needs %lld", name,
                 v->len, elements < 0 ? 0 : elements * itemsize);
    return 0;
  }
  return 1;
}

/* Needs a variable `module` and a label `done` in the function that uses it. ret is still NULL
   when it jumps, so the exception reaches Python. */
#define BOUND(which)                                        \
  if (!native_ensure(module, which)) goto done

static PyObject* raw_motion(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer a, b, box, centre, spread;
  int32_t w, h, c, threshold, step;
  /* When parsing fails, PyArg_ParseTuple releases the buffers it had already taken, so a plain
     return is right. After it succeeds, each exit has to pass through done. */
  if (!PyArg_ParseTuple(args, "y*y*iiiiiw*w*w*", &a, &b, &w, &h, &c, &threshold, &step, &box,
                        &centre, &spread))
    return NULL;
  PyObject* ret = NULL;
  long long bytes = (long long)w * h * c;
  /* The sign tests are needed besides the lengths: w = -2, h = -3, c = 1 gives a product of 6,
     which a buffer of 6 bytes would satisfy. */
  if (!long_enough(&a, bytes, 1, "frame_a") || !long_enough(&b, bytes, 1, "frame_b") ||
      !long_enough(&box, 4, 8, "box") || !long_enough(&centre, 2, 8, "centre") ||
      !long_enough(&spread, 2, 8, "spread") || w < 0 || h < 0 || c < 0 || step < 1) {
    /* long_enough has already set its own message if it refused; this one is for bad signs or a
       bad step only. */
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "tavrola: bad frame sizes");
    goto done;
  }
  BOUND(FRAME_LIB);
  int32_t changed;
  RUN(bytes, changed = st->frame.motion(a.buf, b.buf, w, h, c, threshold, step, box.buf,
                                        centre.buf, spread.buf));
  /* A negative value is passed on as a number, where motion() turns it into a MemoryError. */
  ret = PyLong_FromLong(changed);
done:
  PyBuffer_Release(&a);
  PyBuffer_Release(&b);
  PyBuffer_Release(&box);
  PyBuffer_Release(&centre);
  PyBuffer_Release(&spread);
  return ret;
}

static PyObject* raw_tile(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer image, dist;
  int32_t w, h, c0, c1, r0, r1;
  double clip;
  if (!PyArg_ParseTuple(args, "y*iiiiiidw*", &image, &w, &h, &c0, &c1, &r0, &r1, &clip, &dist))
    return NULL;
  PyObject* ret = NULL;
  if (!long_enough(&image, (long long)w * h, 1, "image") ||
      !long_enough(&dist, 256, 8, "distribution"))
    goto done;
  /* An index that is at least 0 and below w also forces w above 0, and likewise for h, so negative
     or empty sizes are refused here too. */
  if (c0 < 0 || c1 < 0 || r0 < 0 || r1 < 0 || c0 >= w || c1 >= w || r0 >= h || r1 >= h) {
    PyErr_SetString(PyExc_ValueError, "tavrola: tile outside the image");
    goto done;
  }
  BOUND(FRAME_LIB);
  /* The work estimate is the whole image, not the tile's area as in tile(). */
  RUN((Py_ssize_t)w * h, st->frame.tile(image.buf, w, h, c0, c1, r0, r1, clip, dist.buf));
  ret = Py_NewRef(Py_None);
done:
  PyBuffer_Release(&image);
  PyBuffer_Release(&dist);
  return ret;
}

static PyObject* raw_clahe(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer image, out;
  int32_t w, h, tx, ty;
  double clip;
  if (!PyArg_ParseTuple(args, "y*iidiiw*", &image, &w, &h, &clip, &tx, &ty, &out)) return NULL;
  PyObject* ret = NULL;
  if (!long_enough(&image, (long long)w * h, 1, "image") ||
      !long_enough(&out, (long long)w * h, 1, "output"))
    goto done;
  /* With tx at least 1 and at most w, w must be positive, and the same goes for ty and h; no
     separate sign test is needed. */
  if (tx < 1 || ty < 1 || tx > w || ty > h) {
    PyErr_SetString(PyExc_ValueError, "tavrola: tiles outside the image");
    goto done;
  }
  BOUND(FRAME_LIB);
  int32_t r;
  RUN(GIL_FREE_PIXELS, r = st->frame.clahe(image.buf, w, h, clip, tx, ty, out.buf));
  ret = PyLong_FromLong(r);
done:
  PyBuffer_Release(&image);
  PyBuffer_Release(&out);
  return ret;
}

static PyObject* raw_combine(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer a, b, out;
  int32_t w, h, threshold;
  if (!PyArg_ParseTuple(args, "y*y*iiiw*", &a, &b, &w, &h, &threshold, &out)) return NULL;
  PyObject* ret = NULL;
  long long n = (long long)w * h;
  if (!long_enough(&a, n, 1, "first_image") || !long_enough(&b, n, 1, "second_image") ||
      !long_enough(&out, n, 1, "result"))
    goto done;
  /* Two negative sides give a positive n that can pass the length checks, so the signs are tested
     on their own. The threshold range keeps the uint8_t cast below exact. */
  if (w < 0 || h < 0 || threshold < 0 || threshold > 255) {
    PyErr_SetString(PyExc_ValueError, "tavrola: bad sizes or threshold");
    goto done;
  }
  BOUND(FRAME_LIB);
  RUN(n / 8, st->frame.combine(a.buf, b.buf, w, h, (uint8_t)threshold, out.buf));
  ret = Py_NewRef(Py_None);
done:
  PyBuffer_Release(&a);
  PyBuffer_Release(&b);
  PyBuffer_Release(&out);
  return ret;
}

static PyObject* raw_boundaries(PyObject* module, PyObject* args) {
  State* st = state_of(module);
  Py_buffer labels, ages, o[6];
  int32_t w, h, count;
  if (!PyArg_ParseTuple(args, "y*y*iiiw*w*w*w*w*w*", &labels, &ages, &w, &h, &count, &o[0],
                        &o[1], &o[2], &o[3], &o[4], &o[5]))
    return NULL;
  PyObject* ret = NULL;
  long long n = (long long)w * h;
  if (!long_enough(&labels, n, 4, "labels") || !long_enough(&ages, n, 4, "ages")) goto done;
  /* A negative count is refused inside long_enough, while a count of 0 is satisfied by empty
     buffers. */
  for (int i = 0; i < 6; ++i)
    if (!long_enough(&o[i], count, 4, "out")) goto done;
  if (w < 0 || h < 0) {
    PyErr_SetString(PyExc_ValueError, "tavrola: bad sizes");
    goto done;
  }
  BOUND(FRAME_LIB);
  int32_t r;
  RUN(n, r = st->frame.boundaries(labels.buf, ages.buf, w, h, count, o[0].buf, o[1].buf,
                                  o[2].buf, o[3].buf, o[4].buf, o[5].buf));
  /* The library's status goes back to the caller, whereas boundaries() discards it. */
  ret = PyLong_FromLong(r);
done:
  PyBuffer_Release(&labels);
  PyBuffer_Release(&ages);
  /* The views are filled by one parse call, so on reaching this point the six of them are held and
     need releasing. */
  for (int i = 0; i < 6; ++i) PyBuffer_Release(&o[i]);
  return ret;
}

#include "frame_docs.h"

/* FAST entries carry the public names and a docstring, RAW entries the unchecked-by-type calls on
   plain buffers. CPython finds the end of the table by the NULL name, so that entry must stay
   last. */
PyMethodDef frame_methods[] = {
    FAST("speaker_detection_handle_frame", motion, motion_doc),
    FAST("regionCumulativeDistribution", tile, tile_doc),
    FAST("adapthisteq", clahe, clahe_doc),
    FAST("combine_results", combine, combine_doc),
    FAST("CC_AgeBoundaries", boundaries, boundaries_doc),
    RAW("raw_motion", raw_motion),
    RAW("raw_tile", raw_tile),
    RAW("raw_clahe", raw_clahe),
    RAW("raw_combine", raw_combine),
    RAW("raw_boundaries", raw_boundaries),
    {NULL, NULL, 0, NULL}};
