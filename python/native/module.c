/* tavrola._native: module state, binding the libraries, and the argument
 * helpers the fast paths of frame.c and features.c share. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "native.h"

/* --- binding ------------------------------------------------------------- */

static const char* const frame_exports[] = {"speaker_detection_handle_frame",
                                            "regionCumulativeDistribution", "adapthisteq",
                                            "combine_results", "CC_AgeBoundaries"};
/* Each name's position selects the FeatureTable field its address lands in, as resolve fills the
   struct as an array of pointers: names[0] goes to `dump`, names[1] to `stats`. A new export needs
   its name and its field at the same position, and a higher count in native_bind. */
static const char* const feature_exports[] = {
    "print_normalized_cc",      "compute_stats_CPU", "compute_crossings_CPU_direction",
    "compute_crossings_CPU",    "compute_2d_histogram_CPU", "get_cc_features",
    "compute_shape_contexts_CPU"};

/* dlsym of every export into a scratch table, copied in only when all are
 * there: a half-bound table would call the old library for some exports. */
static int resolve(void* handle, const char* const* names, size_t count, void** table,
                   const char* path) {
  for (size_t i = 0; i < count; ++i) {
    table[i] = dlsym(handle, names[i]);
    if (table[i] == NULL) {
      PyErr_Format(PyExc_OSError, "%s does not export %s", path, names[i]);
      return 0;
    }
  }
  return 1;
}

/* Fills one library's table from a file. The table is copied and the flag raised only after every
   name resolved, so a failed bind leaves the earlier table and flag as they were. */
static PyObject* native_bind(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "bind(which, path)");
    return NULL;
  }
  /* PyObject_IsTrue reduces the argument to 0 or 1 (a 7 becomes 1), so `which` stays inside
     bound[2]; -1 means the truth test itself raised. */
  int which = PyObject_IsTrue(args[0]);
  PyObject* path_bytes = NULL;
  /* The converter takes str, bytes or a path object and hands back a new bytes reference. `path`
     points into that object, so it must outlive the last message that prints the path. */
  if (which < 0 || !PyUnicode_FSConverter(args[1], &path_bytes)) return NULL;
  const char* path = PyBytes_AS_STRING(path_bytes);
  /* RTLD_NOW makes an unresolved function of the library fail here, with a message, and not in the
     middle of a later call. RTLD_LOCAL keeps its symbols from satisfying lookups of libraries
     loaded afterwards. */
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    const char* why = dlerror();
    PyErr_Format(PyExc_OSError, "%s", why ? why : path);
    Py_DECREF(path_bytes);
    return NULL;
  }
  State* st = state_of(module);
  int ok;
  if (which == FRAME_LIB) {
    FrameTable t;
    /* The cast holds because the struct consists of function pointers alone, each the size of a
       void* on platforms with dlsym. The literal count must equal both the number of fields and
       the number of names. */
    ok = resolve(handle, frame_exports, 5, (void**)&t, path);
    if (ok) st->frame = t;
  } else {
    FeatureTable t;
    ok = resolve(handle, feature_exports, 7, (void**)&t, path);
    if (ok) st->features = t;
  }
  Py_DECREF(path_bytes);
  if (!ok) return NULL;  /* the handle stays open: the loader's ctypes copy holds it too */
  st->bound[which] = 1;
  Py_RETURN_NONE;
}

/* The library writes through C's stdio buffer, which Python's sys.stdout
 * knows nothing of: fflush(NULL) empties every C stream. */
static PyObject* native_flush(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  fflush(NULL);
  Py_RETURN_NONE;
}

static PyObject* native_unbind(PyObject* module, PyObject* unused) {
  (void)unused;
  State* st = state_of(module);
  /* Only the flags drop; the addresses stay in the tables and the libraries stay open. The next
     native_ensure sees 0 and goes back to open_library. */
  st->bound[0] = st->bound[1] = 0;
  Py_RETURN_NONE;
}

/* Gives 1 when the table may be used, or 0 with an exception set. After the first bind it costs
   one flag test. */
int native_ensure(PyObject* module, int which) {
  State* st = state_of(module);
  if (st->bound[which]) return 1;
  if (st->open_library == NULL) {
    PyErr_SetString(PyExc_RuntimeError, "tavrola._native is not set up");
    return 0;
  }
  /* This re-enters the module: the Python callable is expected to find the file and call
     bind(which, path), which raises the flag. Its return value is dropped. */
  PyObject* done = PyObject_CallFunction(st->open_library, "i", which);
  if (done == NULL) return 0;
  Py_DECREF(done);
  /* A callable that returns normally without reaching bind would leave a table of unset pointers,
     so the flag is read again before success is reported. */
  if (!st->bound[which]) {
    PyErr_SetString(PyExc_RuntimeError, "the library was opened but not bound");
    return 0;
  }
  return 1;
}

/* --- set-up from the package --------------------------------------------- */

/* The references the state owns, as slots: the collector visits them
 * all and clearing the module drops them all; _setup drops the numpy
 * ones before it takes them again. */
enum { NUMPY_REFERENCES = 7, REFERENCES = 1 + F_COUNT + 2 + NUMPY_REFERENCES };

/* Hands out the addresses of the fields, not their values, so that callers can clear them in
   place. NUMPY_REFERENCES must match the number of entries here. */
static void numpy_references(State* st, PyObject** slot[NUMPY_REFERENCES]) {
  slot[0] = &st->numpy_empty;
  slot[1] = &st->numpy_zeros;
  slot[2] = &st->dtype_u8;
  slot[3] = &st->dtype_i32;
  slot[4] = &st->dtype_f32;
  slot[5] = &st->dtype_f64;
  slot[6] = &st->ndarray_type;
}

static void references(State* st, PyObject** slot[REFERENCES]) {
  int n = 0;
  slot[n++] = &st->open_library;
  for (int i = 0; i < F_COUNT; ++i) slot[n++] = &st->fallback[i];
  slot[n++] = &st->motion_type;
  slot[n++] = &st->boundaries_type;
  /* The numpy slots follow the others: 1 + 11 + 2 = 14 are filled by now, and 7 more make the 21
     of REFERENCES. An owned field left out here would be neither visited nor cleared. */
  numpy_references(st, slot + n);
}

/* For a builtin type name numpy returns its one shared descriptor, which is what lets take_array
   compare dtypes by pointer. */
static PyObject* dtype(PyObject* numpy, const char* name) {
  return PyObject_CallMethod(numpy, "dtype", "s", name);
}

/* _setup(open_library, fallbacks, numpy or None, Motion, Boundaries) */
static PyObject* native_setup(PyObject* module, PyObject* args) {
  PyObject *open_library, *fallbacks, *numpy, *motion, *boundaries;
  if (!PyArg_ParseTuple(args, "OO!OOO", &open_library, &PyTuple_Type, &fallbacks, &numpy,
                        &motion, &boundaries))
    return NULL;
  /* Checked before the state is touched, so a tuple of the wrong length leaves an earlier set-up
     in force. The O! above has already ensured a tuple, as the unchecked PyTuple macros require. */
  if (PyTuple_GET_SIZE(fallbacks) != F_COUNT) {
    PyErr_Format(PyExc_ValueError, "_setup needs %d fallbacks", F_COUNT);
    return NULL;
  }
  State* st = state_of(module);
  Py_XSETREF(st->open_library, Py_NewRef(open_library));
  /* Position in the tuple is the F_ index that fall_back uses later, so the package must list its
     functions in the order of that enum. */
  for (int i = 0; i < F_COUNT; ++i)
    Py_XSETREF(st->fallback[i], Py_NewRef(PyTuple_GET_ITEM(fallbacks, i)));
  Py_XSETREF(st->motion_type, Py_NewRef(motion));
  Py_XSETREF(st->boundaries_type, Py_NewRef(boundaries));
  PyObject** numpy_slot[NUMPY_REFERENCES];
  numpy_references(st, numpy_slot);
  /* A set-up with None after one with numpy must leave nothing behind: with these NULL,
     take_buffer skips the array header and new_output declines. */
  for (int i = 0; i < NUMPY_REFERENCES; ++i) Py_CLEAR(*numpy_slot[i]);
  st->numpy_api = 0;
  if (numpy != Py_None) {
    st->numpy_empty = PyObject_GetAttrString(numpy, "empty");
    st->numpy_zeros = PyObject_GetAttrString(numpy, "zeros");
    st->dtype_u8 = dtype(numpy, "uint8");
    st->dtype_i32 = dtype(numpy, "int32");
    st->dtype_f32 = dtype(numpy, "float32");
    st->dtype_f64 = dtype(numpy, "float64");
    st->ndarray_type = PyObject_GetAttrString(numpy, "ndarray");
    st->numpy_api = numpy_api_ready();
    if (!st->numpy_empty || !st->numpy_zeros || !st->dtype_u8 || !st->dtype_i32 ||
        !st->dtype_f32 || !st->dtype_f64 || !st->ndarray_type)
      return NULL;
  }
  Py_RETURN_NONE;
}

/* --- argument helpers ---------------------------------------------------- */

int parse_arguments(Signature* sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slot) {
  /* Slots follow the order of the names. With nargs = 2, args[0] and args[1] are the positional
     values and the keyword values start at args[2]. None is stored as it came; given() later
     treats it as left out. */
  if (nargs > sig->positional) return 0;
  for (int i = 0; i < sig->count; ++i) slot[i] = i < nargs ? args[i] : NULL;
  if (kwnames != NULL) {
    Py_ssize_t given = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < given; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      int found = -1;
      /* Keywords written in source code are normally interned, so comparing pointers usually finds
         the name. The second loop compares the text, for names built at run time. */
      for (int j = 0; j < sig->count && found < 0; ++j)
        if (sig->interned[j] == key) found = j;
      for (int j = 0; j < sig->count && found < 0; ++j)
        if (PyUnicode_Compare(sig->interned[j], key) == 0) found = j;
      /* Declines an unknown name and also a parameter given twice, by position and by keyword: the
         positional value already fills its slot. The clear drops an error the text comparison may
         have left. */
      if (found < 0 || slot[found] != NULL) {
        PyErr_Clear();
        return 0;
      }
      slot[found] = args[nargs + k];
    }
  }
  /* Required parameters come first in the list, so checking the leading slots is enough. */
  for (int i = 0; i < sig->required; ++i)
    if (slot[i] == NULL) return 0;
  return 1;
}

/* The final cast loses nothing only while low and high lie within int32, which the caller has to
   ensure. */
int take_int32(PyObject* value, long long low, long long high, int32_t* out) {
  long long v;
  int overflow = 0;
  if (PyLong_CheckExact(value)) {
    v = PyLong_AsLongLongAndOverflow(value, &overflow);
  } else {
    /* Floats are refused outright and not truncated. A numpy integer or a bool gets through by its
       __index__, so True arrives as 1. */
    if (PyFloat_Check(value) || Py_TYPE(value)->tp_as_number == NULL ||
        Py_TYPE(value)->tp_as_number->nb_index == NULL)
      return 0;
    PyObject* index = PyNumber_Index(value);
    if (index == NULL) {
      PyErr_Clear();
      return 0;
    }
    v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
  }
  /* -1 is both a valid value and the error mark, hence the look at the exception. An integer such
     as 2**70 sets `overflow` without raising. */
  if (overflow || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return 0;
  }
  if (v < low || v > high) return 0;
  *out = (int32_t)v;
  return 1;
}

/* Subclasses of float such as numpy.float64 pass, while a bool fails the exact int test. NaN and
   infinities go through, so a caller that needs a range must test for it. */
int take_real(PyObject* value, double* out) {
  if (PyFloat_Check(value)) {
    *out = PyFloat_AS_DOUBLE(value);
    return 1;
  }
  if (PyLong_CheckExact(value)) {
    double v = PyLong_AsDouble(value);
    /* An int too large for a double, such as 10**400, raises OverflowError here and is declined. */
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return 0;
    }
    *out = v;
    return 1;
  }
  return 0;
}

/* Struct codes accepted for each kind, and the element size: the same
 * rule as the Python checks (int32 takes any code of 4 bytes that is a
 * signed integer). */
static const char* const kind_codes[] = {"B", "bhilq", "f", "d"};
/* Indexed by Kind. The size settles what the letter leaves open: "l" is 8 bytes in native format
   on 64-bit Linux and is refused, while "<l" is 4 and passes. */
static const Py_ssize_t kind_size[] = {1, 4, 4, 8};

static int format_is(const char* format, Kind kind, Py_ssize_t itemsize) {
  /* In the buffer protocol a missing format means unsigned bytes. */
  if (format == NULL) format = "B";
  if (format[0] == '@' || format[0] == '=' || format[0] == '<') {
    if (format[0] == '<' && !PY_LITTLE_ENDIAN) return 0;
    ++format;
  } else if (format[0] == '>' || format[0] == '!') {
    if (PY_LITTLE_ENDIAN) return 0;
    ++format;
  }
  /* Exactly one code may remain, so "3f" or a record format is declined. The empty test must come
     first, because strchr also finds the terminating NUL and would accept an empty format. */
  return format[0] != '\0' && format[1] == '\0' && strchr(kind_codes[kind], format[0]) != NULL &&
         itemsize == kind_size[kind];
}

/* The leading fields of numpy's array object (PyArrayObject_fields of
 * numpy/ndarraytypes.h). numpy's own inline accessors (PyArray_DATA,
 * PyArray_NDIM, PyArray_DIMS, PyArray_FLAGS) read exactly these, so every
 * compiled numpy extension depends on this layout: it is part of numpy's
 * ABI, unchanged from 1.7 through 2.x. Reading it costs a few loads where
 * numpy's buffer export costs about a tenth of a microsecond per array. */
typedef struct {
  PyObject_HEAD
  char* data;
  int nd;
  Py_ssize_t* dimensions;
  Py_ssize_t* strides;
  PyObject* base;
  PyObject* descr;
  int flags;
} ArrayHead;

enum { NPY_C_CONTIGUOUS = 0x0001, NPY_ALIGNED = 0x0100, NPY_WRITEABLE = 0x0400 };

static const Py_ssize_t kind_size_of[] = {1, 4, 4, 8};

/* The caller must have checked that the object's type is exactly ndarray, since its memory is read
   through ArrayHead. On 0 nothing is held and the view is untouched. */
static int take_array(State* st, PyObject* obj, Kind kind, int writable, Py_buffer* view) {
  PyObject* dtypes[] = {st->dtype_u8, st->dtype_i32, st->dtype_f32, st->dtype_f64};
  const ArrayHead* a = (const ArrayHead*)obj;
  /* Arrays of the plain dtype share numpy's one descriptor object for it;
   * any other (byte-swapped, or a descriptor made afresh) takes the
   * buffer protocol, which states its format. */
  int need = NPY_C_CONTIGUOUS | NPY_ALIGNED | (writable ? NPY_WRITEABLE : 0);
  if (a->descr != dtypes[kind] || (a->flags & need) != need || a->nd > 8) return 0;
  /* Starting from 1 gives an array without dimensions one element, and a zero dimension gives 0.
     An int32 array of 480 x 640 has 307200 elements and a len of 1228800 bytes. */
  Py_ssize_t count = 1;
  for (int i = 0; i < a->nd; ++i) count *= a->dimensions[i];
  view->buf = a->data;
  /* This reference is all the view holds, as no buffer was exported. It must be dropped with
     Py_CLEAR and not PyBuffer_Release, which is why take_buffer answers 2 and Held records it.
     Shape and strides point into the array's own memory. */
  view->obj = Py_NewRef(obj);
  view->len = count * kind_size_of[kind];
  view->itemsize = kind_size_of[kind];
  view->readonly = !(a->flags & NPY_WRITEABLE);
  view->ndim = a->nd;
  view->format = NULL;
  view->shape = a->dimensions;
  view->strides = a->strides;
  view->suboffsets = NULL;
  view->internal = NULL;
  return 1;
}

int take_buffer(State* st, PyObject* obj, Kind kind, int writable, Py_buffer* view) {
  /* A declined header is not final: the same array still gets its chance through the buffer
     protocol below. */
  if (st->ndarray_type != NULL && (PyObject*)Py_TYPE(obj) == st->ndarray_type &&
      take_array(st, obj, kind, writable, view))
    return 2;
  if (PyObject_GetBuffer(obj, view, writable ? PyBUF_RECORDS : PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    return 0;
  }
  /* The libraries read and write whole elements: memory not aligned to
   * them goes to the Python side, which copies or refuses it. */
  if (!format_is(view->format, kind, view->itemsize) || !PyBuffer_IsContiguous(view, 'C') ||
      ((uintptr_t)view->buf % (uintptr_t)kind_size_of[kind]) != 0) {
    /* The export succeeded, so it has to be given back before declining; callers release only what
       was taken. */
    PyBuffer_Release(view);
    return 0;
  }
  return 1;
}

int gray_sizes(const Py_buffer* v, int32_t* width, int32_t* height) {
  if (v->ndim < 2) return 0;
  if (!(v->ndim == 2 || (v->ndim == 3 && v->shape[2] == 1))) return 0;
  /* Keeps the pixel count within int32: 46340 x 46340 = 2147395600 passes, 65536 x 32768 = 2**31
     does not. */
  if (v->shape[0] * v->shape[1] >= ((Py_ssize_t)1 << 31)) return 0;
  *height = (int32_t)v->shape[0];
  *width = (int32_t)v->shape[1];
  return 1;
}

int same_layout(const Py_buffer* v, int32_t width, int32_t height, int32_t channels) {
  if (v->ndim < 1 || v->ndim > 3) return 0;
  /* A flat buffer needs just the right length, 640 * 480 * 3 = 921600 for example. The cast makes
     the product Py_ssize_t before it can overflow 32 bits. */
  if (v->ndim == 1) return v->shape[0] == (Py_ssize_t)width * height * channels;
  if (v->shape[0] != height || v->shape[1] != width) return 0;
  if (v->ndim == 2) return channels == 1;
  return v->ndim == 3 && v->shape[2] == channels;
}

/* Takes numpy's C API when it is usable, otherwise calls numpy.zeros or numpy.empty. Those must
   not be NULL on the second route; new_output checks that first. */
PyObject* new_array(State* st, Kind kind, int ndim, const Py_ssize_t* shape, int zero,
                    void** data) {
  if (st->numpy_api) return numpy_api_array(kind, ndim, shape, zero, data);
  PyObject* dtypes[] = {st->dtype_u8, st->dtype_i32, st->dtype_f32, st->dtype_f64};
  PyObject* dims;
  if (ndim == 1) {
    dims = PyLong_FromSsize_t(shape[0]);
  } else {
    dims = PyTuple_New(ndim);
    for (int i = 0; dims != NULL && i < ndim; ++i) {
      PyObject* n = PyLong_FromSsize_t(shape[i]);
      /* PyTuple_SET_ITEM takes over the reference to `n`. Clearing `dims` on failure also ends the
         loop, through its condition. */
      if (n == NULL) Py_CLEAR(dims);
      else PyTuple_SET_ITEM(dims, i, n);
    }
  }
  if (dims == NULL) return NULL;
  PyObject* call[] = {dims, dtypes[kind]};
  PyObject* array = PyObject_Vectorcall(zero ? st->numpy_zeros : st->numpy_empty, call, 2, NULL);
  Py_DECREF(dims);
  if (array == NULL) return NULL;
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, PyBUF_WRITABLE) < 0) {
    Py_DECREF(array);
    return NULL;
  }
  *data = view.buf; /* the array owns its memory: the pointer lives as long as it does */
  PyBuffer_Release(&view);
  return array;
}

/* Passes the arguments in the layout they arrived in, positional values first and keyword values
   after them, so nothing is repacked. */
PyObject* fall_back(State* st, int which, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  return PyObject_Vectorcall(st->fallback[which], args, nargs, kwnames);
}

/* --- the module ---------------------------------------------------------- */

static int intern_signatures(Signature** list) {
  for (; *list != NULL; ++list) {
    Signature* sig = *list;
    for (int i = 0; i < sig->count; ++i) {
      /* The strings live in static arrays, not in the module state, so a second module object in
         the process finds them filled and keeps them. */
      if (sig->interned[i] != NULL) continue;
      sig->interned[i] = PyUnicode_InternFromString(sig->names[i]);
      if (sig->interned[i] == NULL) return -1;
    }
  }
  return 0;
}

static int module_exec(PyObject* module) {
  /* Interning comes before the functions are added, because parse_arguments compares against these
     strings on every keyword call. */
  if (intern_signatures(frame_signatures) < 0 || intern_signatures(feature_signatures) < 0)
    return -1;
  if (PyModule_AddFunctions(module, frame_methods) < 0) return -1;
  return PyModule_AddFunctions(module, feature_methods);
}

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
  PyObject** slot[REFERENCES];
  references(state_of(module), slot);
  for (int i = 0; i < REFERENCES; ++i) Py_VISIT(*slot[i]);
  return 0;
}

static int module_clear(PyObject* module) {
  PyObject** slot[REFERENCES];
  references(state_of(module), slot);
  /* Py_CLEAR leaves NULL behind, so module_free can run this again after the collector already
     has. */
  for (int i = 0; i < REFERENCES; ++i) Py_CLEAR(*slot[i]);
  return 0;
}

static void module_free(void* module) { module_clear((PyObject*)module); }

static PyMethodDef module_methods[] = {
    {"bind", (PyCFunction)(void (*)(void))native_bind, METH_FASTCALL,
     "bind(which, path): opens the library file (0 frame, 1 features) and resolves its exports."},
    {"unbind", native_unbind, METH_NOARGS,
     "unbind(): forgets both tables; the next call binds again through the loader."},
    {"flush_c_stdio", native_flush, METH_NOARGS, "flush_c_stdio(): fflush(NULL)."},
    {"_setup", native_setup, METH_VARARGS, "Called once by the package."},
    {NULL, NULL, 0, NULL}};

static PyModuleDef_Slot module_slots[] = {{Py_mod_exec, module_exec}, {0, NULL}};

/* sizeof(State) gives each module object its own state, which CPython zeroes: both flags start at
   0 and open_library at NULL, the values native_ensure tests. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tavrola._native",
    "The compiled calls of the tavrola package; use the functions of tavrola itself.",
    sizeof(State), module_methods, module_slots, module_traverse, module_clear, module_free};

/* Returns the definition and not a module: the import system creates the module from it and then
   runs module_exec. */
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&module_def); }
