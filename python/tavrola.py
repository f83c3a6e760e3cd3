"""Python binding of the tavrola libraries (standard library only: ctypes).

The two shared libraries, "tavrola_lib.so" (frames and images) and
"tavrola_features.so" (connected-component features), take raw buffers and
cannot report an error: a wrong shape or element type makes them read or
write the wrong memory. Every function here checks its arguments first and
raises TypeError or ValueError, naming the argument and what was expected,
before the library is called.

Buffers: any object with the buffer protocol (bytes, bytearray, array.array,
memoryview, numpy arrays) holding C-contiguous elements of the right type:

    uint8    bytes, bytearray, array('B'), numpy.uint8
    int32    array('i'), numpy.int32
    float32  array('f'), numpy.float32
    float64  array('d'), numpy.float64

Shapes are inferred from two-dimensional buffers (rows, columns), from three-
dimensional ones for frames (rows, columns, channels) and from square
component images; pass width=, height= (and channels=, size=) for flat
buffers. Outputs may be passed in (they are filled and returned); when left
out they are allocated: images as bytearray, everything else as a list of
Python numbers. Writable inputs are passed to the library in place;
read-only ones (bytes, read-only arrays) are copied first.

Finding the libraries: tavrola.load(directory) picks a folder; otherwise the
first call looks in the folders of the TAVROLA_LIBRARY_PATH environment
variable, next to this module, in the installed layout (<prefix>/lib for a
module in <prefix>/share/tavrola/python), through the dynamic loader's own
search (LD_LIBRARY_PATH, ldconfig), and in /usr/local/lib and /usr/lib.
"""

import array
import ctypes
import math
import numbers
import operator
import os
import sys
from collections import namedtuple

__all__ = [
    "load", "library_paths", "ShapeContextPoint", "Motion", "Boundaries",
    "speaker_detection_handle_frame", "regionCumulativeDistribution", "adapthisteq",
    "combine_results", "CC_AgeBoundaries",
    "print_normalized_cc", "compute_stats_CPU", "compute_crossings_CPU_direction",
    "compute_crossings_CPU", "compute_2d_histogram_CPU", "get_cc_features",
    "feature_vector_length", "compute_shape_contexts_CPU",
]

FRAME_LIBRARY = "tavrola_lib.so"
FEATURE_LIBRARY = "tavrola_features.so"
LIBRARY_PATH_VARIABLE = "TAVROLA_LIBRARY_PATH"

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1
# Pixel and cell indices are 32-bit signed inside the libraries: every
# buffer size and element count they form must stay below this.
SIZE_LIMIT = 2 ** 31
# Radii and grid sides are squared in 32-bit signed arithmetic.
MAX_SQUARED_SIDE = 46340
# Above this many rings the logarithmic threshold underflows in 32 bits.
MAX_LOG_DISTANCE_BINS = 150


class ShapeContextPoint(ctypes.Structure):
    """One sample point of compute_shape_contexts_CPU: column, row, radius."""
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("radius", ctypes.c_int32)]


Motion = namedtuple("Motion", "changed box centre spread")
Motion.__doc__ = """Result of speaker_detection_handle_frame: the number of changed
samples, box (min column, max column, min row, max row), centre (mean column,
mean row) and spread (standard deviation of columns, of rows)."""

Boundaries = namedtuple("Boundaries", "min_row max_row min_col max_col pixel_count min_age")
Boundaries.__doc__ = """Result of CC_AgeBoundaries: six arrays, entry L-1 for label L."""

_u8 = ctypes.c_uint8
_i32 = ctypes.c_int32
_f32 = ctypes.c_float
_f64 = ctypes.c_double
_u8p = ctypes.POINTER(_u8)
_i32p = ctypes.POINTER(_i32)
_f32p = ctypes.POINTER(_f32)
_f64p = ctypes.POINTER(_f64)

_FRAME_SIGNATURES = {
    "speaker_detection_handle_frame":
        (_i32, [_u8p, _u8p, _i32, _i32, _i32, _i32, _i32, _f64p, _f64p, _f64p]),
    "regionCumulativeDistribution":
        (None, [_u8p, _i32, _i32, _i32, _i32, _i32, _i32, _f64, _f64p]),
    "adapthisteq": (_i32, [_u8p, _i32, _i32, _f64, _i32, _i32, _u8p]),
    "combine_results": (_i32, [_u8p, _u8p, _i32, _i32, _u8, _u8p]),
    "CC_AgeBoundaries":
        (_i32, [_i32p, _f32p, _i32, _i32, _i32, _i32p, _i32p, _i32p, _i32p, _i32p, _f32p]),
}
_FEATURE_SIGNATURES = {
    "print_normalized_cc": (None, [_u8p, _i32, ctypes.c_char_p, ctypes.c_char_p]),
    "compute_stats_CPU": (None, [_u8p, _i32, _f64p, _i32]),
    "compute_crossings_CPU_direction": (None, [_u8p, _i32, _f64p, _i32, _i32, _i32]),
    "compute_crossings_CPU": (None, [_u8p, _i32, _f64p, _i32, _i32, _i32]),
    "compute_2d_histogram_CPU": (None, [_u8p, _i32, _f64p, _i32, _i32, _f64]),
    "get_cc_features": (None, [_u8p, _i32, _i32, _i32, _i32, _i32, _i32, _f64, _f64p]),
    "compute_shape_contexts_CPU":
        (None, [_u8p, _i32, _i32, _i32, _i32, _i32, ctypes.POINTER(ShapeContextPoint),
                _i32, _f32p]),
}

# --------------------------------------------------------------------------
# Loading


class _Loaded:
    frame = None
    features = None
    fflush = None


def library_paths(directory=None):
    """Folders searched for the libraries, in order (None: the loader's own)."""
    if directory is not None:
        return [os.fspath(directory)]
    folders = []
    env = os.environ.get(LIBRARY_PATH_VARIABLE, "")
    folders += [f for f in env.split(os.pathsep) if f]
    here = os.path.dirname(os.path.abspath(__file__))
    folders += [here, os.path.normpath(os.path.join(here, "..", "..", "..", "lib"))]
    folders.append(None)
    folders += ["/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib"]
    return folders


def _open(file_name, directory):
    tried = []
    for folder in library_paths(directory):
        if folder is None:
            tried.append("the dynamic loader's search path")
            try:
                return ctypes.CDLL(file_name)
            except OSError:
                continue
        path = os.path.join(folder, file_name)
        tried.append(folder)
        if os.path.exists(path):
            return ctypes.CDLL(path)
    raise OSError("cannot find %s; looked in %s. Set %s to the folder that holds it "
                  "or call tavrola.load(folder)."
                  % (file_name, ", ".join(tried), LIBRARY_PATH_VARIABLE))


def _declare(lib, signatures):
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def load(directory=None):
    """Loads both libraries (from `directory` when given) and makes them the
    ones every function of this module calls. Returns the two ctypes.CDLL
    handles (frame library, feature library) with every export's argtypes
    and restype declared, for callers who want the raw C functions."""
    frame = _declare(_open(FRAME_LIBRARY, directory), _FRAME_SIGNATURES)
    features = _declare(_open(FEATURE_LIBRARY, directory), _FEATURE_SIGNATURES)
    _Loaded.frame, _Loaded.features = frame, features
    return frame, features


def _frame_lib():
    if _Loaded.frame is None:
        load()
    return _Loaded.frame


def _feature_lib():
    if _Loaded.features is None:
        load()
    return _Loaded.features


# --------------------------------------------------------------------------
# Argument checks

# (accepted struct codes, item size, description, ctypes type)
_UINT8 = ("B", 1, "uint8 (unsigned 8-bit) elements", _u8)
_INT32 = ("bhilq", 4, "int32 (signed 32-bit) elements", _i32)
_FLOAT32 = ("f", 4, "float32 elements", _f32)
_FLOAT64 = ("d", 8, "float64 elements", _f64)

_NATIVE_ORDER = "@=" + ("<" if sys.byteorder == "little" else ">!")


def _view(func, name, obj, kind, writable=False):
    codes, itemsize, description, _ = kind
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError("%s: %s must be a buffer of %s (bytes, bytearray, array.array, "
                        "memoryview or numpy array), got %s"
                        % (func, name, description, type(obj).__name__)) from None
    fmt = view.format
    if fmt and fmt[0] in "@=<>!":
        order, code = fmt[0], fmt[1:]
        if order not in _NATIVE_ORDER:
            code = None
    else:
        code = fmt
    if code is None or len(code) != 1 or code not in codes or view.itemsize != itemsize:
        raise TypeError("%s: %s must hold %s, got elements of format %r and size %d"
                        % (func, name, description, fmt, view.itemsize))
    if not view.c_contiguous:
        raise ValueError("%s: %s must be C-contiguous (rows one after another without gaps); "
                         "pass a contiguous copy such as numpy.ascontiguousarray(%s)"
                         % (func, name, name))
    if writable and view.readonly:
        raise TypeError("%s: %s is read-only, but the call writes into it; pass a writable "
                        "buffer such as a bytearray or a writable numpy array" % (func, name))
    return view


def _count(view):
    return view.nbytes // view.itemsize


def _pointer(view, kind):
    """A ctypes array over the buffer's memory (a copy for read-only inputs)."""
    ctype = kind[3]
    raw = view.cast("B")
    array_type = ctype * (view.nbytes // ctypes.sizeof(ctype))
    if view.readonly:
        return array_type.from_buffer_copy(raw)
    return array_type.from_buffer(raw)


def _int(func, name, value, low=INT32_MIN, high=INT32_MAX, expected=None):
    if isinstance(value, float):
        raise TypeError("%s: %s must be an integer, got float %r" % (func, name, value))
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("%s: %s must be an integer, got %s"
                        % (func, name, type(value).__name__)) from None
    if not low <= value <= high:
        if expected is None:
            expected = "between %d and %d" % (low, high)
        raise ValueError("%s: %s must be %s, got %d" % (func, name, expected, value))
    return value


def _real(func, name, value):
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise TypeError("%s: %s must be a real number, got %s"
                        % (func, name, type(value).__name__))
    return float(value)


def _need(func, name, view, needed, what):
    if needed >= SIZE_LIMIT:
        raise ValueError("%s: %s must stay below 2**31 elements, the call would need %d (%s)"
                         % (func, name, needed, what))
    have = _count(view)
    if have < needed:
        raise ValueError("%s: %s holds %d elements, the call needs at least %d (%s)"
                         % (func, name, have, needed, what))


def _image_shape(func, name, view, width, height, per_pixel=1, frame=False):
    """(width, height) of an image buffer, given or read from its shape."""
    if width is None and height is None:
        if view.ndim == 2 or (view.ndim == 3 and frame):
            height, width = view.shape[0], view.shape[1]
        else:
            raise ValueError("%s: width and height are needed for a %d-dimensional %s "
                             "(only %s buffers carry their shape)"
                             % (func, view.ndim, name,
                                "(rows, columns[, channels])" if frame else "(rows, columns)"))
    elif width is None or height is None:
        known_name, known = ("width", width) if height is None else ("height", height)
        known = _int(func, known_name, known, 1, INT32_MAX, "at least 1")
        total = _count(view)
        if per_pixel == 0 or total % (known * per_pixel):
            raise ValueError("%s: %s holds %d elements, which is not a whole number of %s; "
                             "pass both width and height"
                             % (func, name, total, "rows" if height is None else "columns"))
        other = total // (known * per_pixel)
        width, height = (known, other) if height is None else (other, known)
    width = _int(func, "width", width, 0, INT32_MAX, "0 or more")
    height = _int(func, "height", height, 0, INT32_MAX, "0 or more")
    return width, height


def _frame_shape(func, name, view, width, height, channels):
    if view.ndim == 3:
        if channels is None:
            channels = view.shape[2]
        elif channels != view.shape[2]:
            raise ValueError("%s: channels is %r, but %s has %d per pixel"
                             % (func, channels, name, view.shape[2]))
    elif channels is None:
        channels = 1
    channels = _int(func, "channels", channels, 0, INT32_MAX, "0 or more")
    width, height = _image_shape(func, name, view, width, height, channels, frame=True)
    return width, height, channels


def _component_size(func, name, view, size, minimum=1):
    if size is None:
        if view.ndim == 2 and view.shape[0] == view.shape[1]:
            size = view.shape[0]
        elif view.ndim == 1 and math.isqrt(view.shape[0]) ** 2 == view.shape[0]:
            size = math.isqrt(view.shape[0])
        else:
            raise ValueError("%s: %s must be a square component image (size x size); pass "
                             "size= for a buffer of shape %s" % (func, name, view.shape))
    size = _int(func, "size", size, minimum, INT32_MAX, "at least %d" % minimum)
    return size


def _out_image(func, name, out, width, height):
    if out is None:
        out = bytearray(width * height)
    view = _view(func, name, out, _UINT8, writable=True)
    _need(func, name, view, width * height, "width %d x height %d" % (width, height))
    return out, view


def _text(func, name, value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray)):
        value = bytes(value)
    else:
        raise TypeError("%s: %s must be str or bytes, got %s"
                        % (func, name, type(value).__name__))
    if b"\0" in value:
        raise ValueError("%s: %s must not contain a NUL character" % (func, name))
    return value


# --------------------------------------------------------------------------
# Frame library


def speaker_detection_handle_frame(frame_a, frame_b, threshold, step, *,
                                   width=None, height=None, channels=None):
    """Compares two frames on the grid of pixels whose column and row are
    multiples of `step`; a sample changed when some channel differs by more
    than `threshold`. Returns Motion(changed, box, centre, spread).

    Frames: uint8 buffers of (rows, columns) or (rows, columns, channels), or
    flat buffers with width=, height= (and channels=, default 1)."""
    f = "speaker_detection_handle_frame"
    a = _view(f, "frame_a", frame_a, _UINT8)
    b = _view(f, "frame_b", frame_b, _UINT8)
    threshold = _int(f, "threshold", threshold)
    step = _int(f, "step", step, 1, INT32_MAX, "at least 1")
    width, height, channels = _frame_shape(f, "frame_a", a, width, height, channels)
    what = "width %d x height %d x channels %d" % (width, height, channels)
    _need(f, "frame_a", a, width * height * channels, what)
    _need(f, "frame_b", b, width * height * channels, what)
    box, centre, spread = (_f64 * 4)(), (_f64 * 2)(), (_f64 * 2)()
    changed = _frame_lib().speaker_detection_handle_frame(
        _pointer(a, _UINT8), _pointer(b, _UINT8), width, height, channels, threshold, step,
        box, centre, spread)
    if changed < 0:
        raise MemoryError("%s: the library could not allocate its scratch memory" % f)
    return Motion(changed, tuple(box), tuple(centre), tuple(spread))


def regionCumulativeDistribution(image, first_column, last_column, first_row, last_row,
                                 clip_limit=0.0, distribution=None, *, width=None, height=None):
    """Normalised cumulative histogram of the tile of columns first_column..
    last_column and rows first_row..last_row (ends included), clipped at
    `clip_limit` and shifted when it is positive. Returns 256 floats, or
    fills and returns `distribution` (float64, at least 256 elements). An
    empty tile (a last end below its first) gives 256 NaNs."""
    f = "regionCumulativeDistribution"
    view = _view(f, "image", image, _UINT8)
    width, height = _image_shape(f, "image", view, width, height)
    _need(f, "image", view, width * height, "width %d x height %d" % (width, height))
    bounds = []
    for name, value, extent, axis in (("first_column", first_column, width, "width"),
                                      ("last_column", last_column, width, "width"),
                                      ("first_row", first_row, height, "height"),
                                      ("last_row", last_row, height, "height")):
        bounds.append(_int(f, name, value, 0, extent - 1,
                           "inside the image, 0 to %s - 1 = %d" % (axis, extent - 1)))
    clip_limit = _real(f, "clip_limit", clip_limit)
    if distribution is None:
        out = (_f64 * 256)()
    else:
        out_view = _view(f, "distribution", distribution, _FLOAT64, writable=True)
        _need(f, "distribution", out_view, 256, "one entry per pixel value")
        out = _pointer(out_view, _FLOAT64)
    _frame_lib().regionCumulativeDistribution(_pointer(view, _UINT8), width, height, *bounds,
                                              clip_limit, out)
    return list(out) if distribution is None else distribution


def adapthisteq(image, clip_limit, tiles_x, tiles_y, output=None, *, width=None, height=None):
    """Contrast-limited adaptive histogram equalisation with tiles_x x tiles_y
    tiles (1 <= tiles_x <= width, 1 <= tiles_y <= height). Returns `output`
    (a new bytearray of width*height bytes when not given); `output` may be
    `image` itself."""
    f = "adapthisteq"
    view = _view(f, "image", image, _UINT8)
    width, height = _image_shape(f, "image", view, width, height)
    _need(f, "image", view, width * height, "width %d x height %d" % (width, height))
    clip_limit = _real(f, "clip_limit", clip_limit)
    tiles_x = _int(f, "tiles_x", tiles_x, 1, INT32_MAX, "at least 1")
    tiles_y = _int(f, "tiles_y", tiles_y, 1, INT32_MAX, "at least 1")
    # Every tile must hold at least one pixel.
    if tiles_x > width:
        raise ValueError("%s: tiles_x must be at most width (%d), got %d"
                         % (f, width, tiles_x))
    if tiles_y > height:
        raise ValueError("%s: tiles_y must be at most height (%d), got %d"
                         % (f, height, tiles_y))
    output, out_view = _out_image(f, "output", output, width, height)
    source = _pointer(view, _UINT8)
    target = _pointer(out_view, _UINT8)
    if _frame_lib().adapthisteq(source, width, height, clip_limit, tiles_x, tiles_y, target) < 0:
        raise MemoryError("%s: the library could not allocate its tile mappings" % f)
    return output


def combine_results(first_image, second_image, threshold, result=None, *,
                    width=None, height=None):
    """255 where first_image <= 128 and second_image < threshold (0..255),
    else 0. Returns `result` (a new bytearray when not given); it may be one
    of the inputs."""
    f = "combine_results"
    first = _view(f, "first_image", first_image, _UINT8)
    second = _view(f, "second_image", second_image, _UINT8)
    width, height = _image_shape(f, "first_image", first, width, height)
    what = "width %d x height %d" % (width, height)
    _need(f, "first_image", first, width * height, what)
    _need(f, "second_image", second, width * height, what)
    threshold = _int(f, "threshold", threshold, 0, 255, "between 0 and 255")
    result, out_view = _out_image(f, "result", result, width, height)
    _frame_lib().combine_results(_pointer(first, _UINT8), _pointer(second, _UINT8), width,
                                 height, threshold, _pointer(out_view, _UINT8))
    return result


def CC_AgeBoundaries(labels, ages, label_count, out=None, *, width=None, height=None):
    """Row and column extent, pixel count and minimum age of every label 1 to
    `label_count` of an int32 label image, with a float32 age image of the
    same layout. Labels of 0 or below are background; the library skips
    labels above `label_count`. Returns Boundaries of six lists (entry L-1
    for label L), or fills the six buffers of `out` (five int32 and one
    float32, in the order of Boundaries) and returns them as Boundaries."""
    f = "CC_AgeBoundaries"
    label_view = _view(f, "labels", labels, _INT32)
    age_view = _view(f, "ages", ages, _FLOAT32)
    width, height = _image_shape(f, "labels", label_view, width, height)
    what = "width %d x height %d" % (width, height)
    _need(f, "labels", label_view, width * height, what)
    _need(f, "ages", age_view, width * height, what)
    label_count = _int(f, "label_count", label_count, 0, INT32_MAX, "0 or more")
    kinds = [_INT32] * 5 + [_FLOAT32]
    if out is None:
        arrays = [(k[3] * label_count)() for k in kinds]
    else:
        if len(out) != 6:
            raise ValueError("%s: out must hold six buffers (%s), got %d"
                             % (f, ", ".join(Boundaries._fields), len(out)))
        arrays = []
        for field, kind, buffer in zip(Boundaries._fields, kinds, out):
            name = "out.%s" % field
            view = _view(f, name, buffer, kind, writable=True)
            _need(f, name, view, label_count, "one entry per label")
            arrays.append(_pointer(view, kind))
    _frame_lib().CC_AgeBoundaries(_pointer(label_view, _INT32), _pointer(age_view, _FLOAT32),
                                  width, height, label_count, *arrays)
    if out is None:
        return Boundaries(*[list(a) for a in arrays])
    return Boundaries(*out)


# --------------------------------------------------------------------------
# Feature library


def _feature_block(func, features, offset, length):
    """(ctypes array to write, whether it was allocated here) for a block of
    `length` values from `offset`."""
    offset = _int(func, "offset", offset, 0, INT32_MAX, "0 or more")
    if offset + length > INT32_MAX:
        raise ValueError("%s: offset %d + block length %d passes 2**31 - 1"
                         % (func, offset, length))
    if features is None:
        return offset, (_f64 * (offset + length))()
    view = _view(func, "features", features, _FLOAT64, writable=True)
    _need(func, "features", view, offset + length,
          "offset %d + block length %d" % (offset, length))
    return offset, _pointer(view, _FLOAT64)


def _component(func, image, size, minimum=1):
    view = _view(func, "image", image, _UINT8)
    size = _component_size(func, "image", view, size, minimum)
    _need(func, "image", view, size * size, "size %d x size %d" % (size, size))
    return view, size


def print_normalized_cc(image, background_format, ink_format, *, size=None):
    """Prints the component image to standard output, one line per row:
    `ink_format` for each pixel above 128, else `background_format`, with a
    newline first. The texts are written as they are, except that "%%"
    comes out as "%". Both Python's and C's standard output are flushed so
    the text appears in order."""
    f = "print_normalized_cc"
    view, size = _component(f, image, size, 0)
    background = _text(f, "background_format", background_format)
    ink = _text(f, "ink_format", ink_format)
    if sys.stdout is not None:
        sys.stdout.flush()
    _feature_lib().print_normalized_cc(_pointer(view, _UINT8), size, background, ink)
    _libc_fflush(None)


def _libc_fflush(stream):
    # The library writes through C's stdio buffer, which Python's own
    # sys.stdout knows nothing of.
    if _Loaded.fflush is None:
        fflush = ctypes.CDLL(None).fflush
        fflush.argtypes = [ctypes.c_void_p]
        fflush.restype = ctypes.c_int
        _Loaded.fflush = fflush
    _Loaded.fflush(stream)


def compute_stats_CPU(image, features=None, offset=0, *, size=None):
    """Mean x, mean y, variance x, variance y and covariance of the component
    image (normalised coordinates), written at features[offset:offset+5];
    without `features` returns the five values as a list."""
    f = "compute_stats_CPU"
    view, size = _component(f, image, size)
    offset, out = _feature_block(f, features, offset, 5)
    _feature_lib().compute_stats_CPU(_pointer(view, _UINT8), size, out, offset)
    return list(out[offset:]) if features is None else features


def compute_crossings_CPU_direction(image, lines, horizontal, features=None, offset=0, *,
                                    size=None):
    """Crossing features of `lines` evenly spaced rows (`horizontal` true) or
    columns: run-count codes, then first and then last run centres, 3*lines
    values from `offset`. lines <= 0 writes nothing. Needs size >= 2 when
    lines > 0. Without `features` returns the values as a list."""
    f = "compute_crossings_CPU_direction"
    lines = _int(f, "lines", lines, INT32_MIN, INT32_MAX // 3, "at most %d" % (INT32_MAX // 3))
    horizontal = _int(f, "horizontal", horizontal)
    view, size = _component(f, image, size, 2 if lines > 0 else 1)
    offset, out = _feature_block(f, features, offset, 3 * max(lines, 0))
    _feature_lib().compute_crossings_CPU_direction(_pointer(view, _UINT8), size, out, offset,
                                                   lines, horizontal)
    return list(out[offset:]) if features is None else features


def compute_crossings_CPU(image, horizontal_lines, vertical_lines, features=None, offset=0, *,
                          size=None):
    """Crossing block: the horizontal scan lines' 3*horizontal_lines values,
    then the vertical ones'. Both counts 0 or more; size >= 2 when either is
    positive. Without `features` returns the values as a list."""
    f = "compute_crossings_CPU"
    h = _int(f, "horizontal_lines", horizontal_lines, 0, INT32_MAX // 6, "0 or more")
    v = _int(f, "vertical_lines", vertical_lines, 0, INT32_MAX // 6, "0 or more")
    view, size = _component(f, image, size, 2 if h + v > 0 else 1)
    offset, out = _feature_block(f, features, offset, 3 * (h + v))
    _feature_lib().compute_crossings_CPU(_pointer(view, _UINT8), size, out, offset, h, v)
    return list(out[offset:]) if features is None else features


def compute_2d_histogram_CPU(image, grid_size, grid_scale, features=None, offset=0, *,
                             size=None):
    """Occupancy grid of grid_size x grid_size cells, each (share of the ink
    - 0.5) * grid_scale, row-major from `offset`. grid_size <= 0 writes
    nothing; an image without ink gives NaNs. Without `features` returns the
    values as a list."""
    f = "compute_2d_histogram_CPU"
    grid_size = _int(f, "grid_size", grid_size, INT32_MIN, MAX_SQUARED_SIDE,
                     "at most %d" % MAX_SQUARED_SIDE)
    grid_scale = _real(f, "grid_scale", grid_scale)
    view, size = _component(f, image, size)
    offset, out = _feature_block(f, features, offset, max(grid_size, 0) ** 2)
    _feature_lib().compute_2d_histogram_CPU(_pointer(view, _UINT8), size, out, offset,
                                            grid_size, grid_scale)
    return list(out[offset:]) if features is None else features


def feature_vector_length(skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                          grid_size):
    """Number of slots get_cc_features fills for these parameters (slot 0
    included when skipped)."""
    return ((1 if skip_first_slot else 0) + (5 if use_stats else 0)
            + 3 * (horizontal_lines + vertical_lines) + max(grid_size, 0) ** 2)


def get_cc_features(image, skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                    grid_size, grid_scale, features=None, *, size=None):
    """Whole feature vector: statistics block (use_stats), crossing block and
    grid block, from slot 1 when skip_first_slot (slot 0 stays the caller's).
    Without `features` returns feature_vector_length(...) values as a list
    (slot 0 is 0.0 when skipped)."""
    f = "get_cc_features"
    skip_first_slot = _int(f, "skip_first_slot", skip_first_slot)
    use_stats = _int(f, "use_stats", use_stats)
    h = _int(f, "horizontal_lines", horizontal_lines, 0, INT32_MAX // 6, "0 or more")
    v = _int(f, "vertical_lines", vertical_lines, 0, INT32_MAX // 6, "0 or more")
    grid_size = _int(f, "grid_size", grid_size, INT32_MIN, MAX_SQUARED_SIDE,
                     "at most %d" % MAX_SQUARED_SIDE)
    grid_scale = _real(f, "grid_scale", grid_scale)
    view, size = _component(f, image, size, 2 if h + v > 0 else 1)
    length = feature_vector_length(skip_first_slot, use_stats, h, v, grid_size)
    _, out = _feature_block(f, features, 0, length)
    _feature_lib().get_cc_features(_pointer(view, _UINT8), size, skip_first_slot, use_stats,
                                   h, v, grid_size, grid_scale, out)
    return list(out) if features is None else features


def _points(func, points):
    """(ctypes array of ShapeContextPoint records, count) from an int32 buffer
    of x, y, radius triples, or a sequence of (x, y, radius)."""
    name = "points"
    try:
        memoryview(points)
        is_buffer = True
    except TypeError:
        is_buffer = False
    if is_buffer:
        view = _view(func, name, points, _INT32)
        count = _count(view)
        if count % 3:
            raise ValueError("%s: points must hold x, y, radius triples, got %d int32 values"
                             % (func, count))
        values = view.cast("B").cast("i")
        radii = values[2::3]
        records = (ShapeContextPoint * (count // 3)).from_buffer_copy(view.cast("B"))
    else:
        try:
            triples = [tuple(p) if not isinstance(p, ShapeContextPoint) else
                       (p.x, p.y, p.radius) for p in points]
        except TypeError:
            raise TypeError("%s: points must be an int32 buffer of x, y, radius triples or a "
                            "sequence of (x, y, radius), got %s"
                            % (func, type(points).__name__)) from None
        records = (ShapeContextPoint * len(triples))()
        for i, triple in enumerate(triples):
            if len(triple) != 3:
                raise ValueError("%s: points[%d] must be (x, y, radius), got %d values"
                                 % (func, i, len(triple)))
            x, y, r = (_int(func, "points[%d].%s" % (i, n), value)
                       for n, value in zip(("x", "y", "radius"), triple))
            records[i] = ShapeContextPoint(x, y, r)
        radii = [p.radius for p in records]
    for i, radius in enumerate(radii):
        if radius > MAX_SQUARED_SIDE:
            raise ValueError("%s: points[%d].radius must be at most %d (its square must fit "
                             "in 32 bits), got %d" % (func, i, MAX_SQUARED_SIDE, radius))
    return records, len(records)


def compute_shape_contexts_CPU(image, distance_bins, angle_bins, distance_mode, points,
                               histograms=None, *, width=None, height=None):
    """Shape-context histograms of the pixels of value 0 around each point:
    distance_bins rings (distance_mode 0 logarithmic, at most 150 rings; 1
    linear; other values one ring) by angle_bins sectors, each point's block
    divided by its count. `points`: an int32 buffer of x, y, radius triples
    (shape (n, 3) or flat) or a sequence of (x, y, radius). The histograms
    are added to: pass zeros (or leave `histograms` out to get a new zeroed
    list of n*distance_bins*angle_bins floats, cell (i*N + d)*M + a)."""
    f = "compute_shape_contexts_CPU"
    view = _view(f, "image", image, _UINT8)
    width, height = _image_shape(f, "image", view, width, height)
    _need(f, "image", view, width * height, "width %d x height %d" % (width, height))
    distance_bins = _int(f, "distance_bins", distance_bins, 1, INT32_MAX, "at least 1")
    angle_bins = _int(f, "angle_bins", angle_bins, 1, INT32_MAX, "at least 1")
    distance_mode = _int(f, "distance_mode", distance_mode)
    if distance_mode == 0 and distance_bins > MAX_LOG_DISTANCE_BINS:
        raise ValueError("%s: distance_bins must be at most %d with logarithmic rings "
                         "(distance_mode 0), got %d"
                         % (f, MAX_LOG_DISTANCE_BINS, distance_bins))
    records, count = _points(f, points)
    cells = count * distance_bins * angle_bins
    if histograms is None:
        if cells >= SIZE_LIMIT:
            raise ValueError("%s: histograms must stay below 2**31 elements, the call would "
                             "need %d" % (f, cells))
        out = (_f32 * cells)()
    else:
        out_view = _view(f, "histograms", histograms, _FLOAT32, writable=True)
        _need(f, "histograms", out_view, cells,
              "%d points x %d distance bins x %d angle bins"
              % (count, distance_bins, angle_bins))
        out = _pointer(out_view, _FLOAT32)
    _feature_lib().compute_shape_contexts_CPU(_pointer(view, _UINT8), width, height,
                                              distance_bins, angle_bins, distance_mode,
                                              records, count, out)
    return list(out) if histograms is None else histograms
