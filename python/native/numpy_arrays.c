/* New numpy arrays through numpy's C API when the module was built with
 * numpy's headers and the numpy at run time has the ABI they describe:
 * PyArray_Empty costs a few tens of nanoseconds where calling numpy.empty
 * costs over a hundred, which counts for the calls that return several
 * arrays. Otherwise (no headers at build time, another numpy ABI) the
 * module calls numpy.empty and numpy.zeros. */
#include "native.h"

#ifdef TAVROLA_NUMPY_HEADERS
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

int numpy_api_ready(void) {
  if (PyArray_API != NULL) return 1;
  if (_import_array() < 0) {
    PyErr_Clear();
    PyArray_API = NULL;
    return 0;
  }
  return 1;
}

PyObject* numpy_api_array(Kind kind, int ndim, const Py_ssize_t* shape, int zero, void** data) {
  static const int types[] = {NPY_UINT8, NPY_INT32, NPY_FLOAT32, NPY_FLOAT64};
  npy_intp dims[3];
  for (int i = 0; i < ndim; ++i) dims[i] = shape[i];
  PyObject* array = zero ? PyArray_ZEROS(ndim, dims, types[kind], 0)
                         : PyArray_EMPTY(ndim, dims, types[kind], 0);
  if (array != NULL) *data = PyArray_DATA((PyArrayObject*)array);
  return array;
}
#else
int numpy_api_ready(void) { return 0; }

PyObject* numpy_api_array(Kind kind, int ndim, const Py_ssize_t* shape, int zero, void** data) {
  (void)kind, (void)ndim, (void)shape, (void)zero, (void)data;
  PyErr_SetString(PyExc_RuntimeError, "tavrola._native was built without numpy's headers");
  return NULL;
}
#endif
