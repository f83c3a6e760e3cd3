"""Argument checks shared by every function of the binding.

The libraries cannot report an error: a wrong shape or element type makes
them read or write the wrong memory, or compute on the wrong pixels without
a word. Every check here raises TypeError or ValueError whose message names
the function, the argument, what was expected and what was given.
"""

import array
import math
import numbers
import operator
import sys
from collections import namedtuple

try:
    import numpy
except ImportError:  # the binding works on the standard library's types alone
    numpy = None

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1
# Pixel and cell indices are 32-bit signed inside the libraries: every
# buffer size and element count they form must stay below this.
SIZE_LIMIT = 2 ** 31

# codes: struct format characters accepted; native: the one used for copies.
Kind = namedtuple("Kind", "codes itemsize description native dtype")
UINT8 = Kind("B", 1, "uint8 (unsigned 8-bit) elements", "B", "uint8")
INT32 = Kind("bhilq", 4, "int32 (signed 32-bit) elements", "i", "int32")
FLOAT32 = Kind("f", 4, "float32 elements", "f", "float32")
FLOAT64 = Kind("d", 8, "float64 elements", "d", "float64")

_NATIVE_ORDER = "@=" + ("<" if sys.byteorder == "little" else ">!")


class Buffer:
    """A checked buffer: its C-contiguous memory (a copy when the caller's
    is not contiguous) and the caller's shape."""
    __slots__ = ("view", "shape", "count")

    def __init__(self, view, shape):
        self.view = view
        self.shape = tuple(shape)
        self.count = math.prod(self.shape)

    @property
    def ndim(self):
        return len(self.shape)

    def memory(self):
        """The contiguous memory, for the compiled calls (read-only inputs
        are passed as they are: the library only reads them)."""
        return self.view


def _memoryview(func, name, obj, kind):
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError("%s: %s must be a buffer of %s (numpy array, bytes, bytearray, "
                        "array.array or memoryview), got %s"
                        % (func, name, kind.description, type(obj).__name__)) from None
    fmt = view.format
    code = fmt
    if fmt and fmt[0] in "@=<>!":
        code = fmt[1:] if fmt[0] in _NATIVE_ORDER else None
    if code is None or len(code) != 1 or code not in kind.codes or view.itemsize != kind.itemsize:
        hint = ""
        if fmt == "?" and kind is UINT8:
            hint = "; for a boolean mask pass mask.astype(numpy.uint8) * 255"
        raise TypeError("%s: %s must hold %s, got elements of format %r and size %d%s"
                        % (func, name, kind.description, fmt, view.itemsize, hint))
    return view


def read(func, name, obj, kind):
    """An input buffer; one that is not C-contiguous (a column slice, a
    transposed or Fortran-order array) is copied into row order first."""
    view = _memoryview(func, name, obj, kind)
    shape = view.shape
    if not view.c_contiguous and view.nbytes:
        view = memoryview(bytearray(view.tobytes())).cast(kind.native)
    return Buffer(view, shape)


def write(func, name, obj, kind):
    """An output buffer: written in place, so it must be writable and C-contiguous."""
    view = _memoryview(func, name, obj, kind)
    if view.readonly:
        raise TypeError("%s: %s is read-only, but the call writes into it; pass a writable "
                        "array or leave it out to get a new one" % (func, name))
    if not view.c_contiguous:
        raise ValueError("%s: %s must be C-contiguous (rows one after another without gaps), "
                         "since the call writes into it; pass numpy.ascontiguousarray(...) or "
                         "leave it out to get a new one" % (func, name))
    return Buffer(view, view.shape)


def integer(func, name, value, low=INT32_MIN, high=INT32_MAX, expected=None):
    if isinstance(value, float) or (numpy is not None and isinstance(value, numpy.floating)):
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


def real(func, name, value):
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise TypeError("%s: %s must be a real number, got %s"
                        % (func, name, type(value).__name__))
    return float(value)


def text(func, name, value):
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


def below_limit(func, name, needed, what):
    if needed >= SIZE_LIMIT:
        raise ValueError("%s: %s must stay below 2**31 elements, the call would need %d (%s)"
                         % (func, name, needed, what))


def at_least(func, name, buf, needed, what):
    """A flat output that the call fills in part (a feature vector, a
    per-label array): one dimension, at least `needed` elements."""
    below_limit(func, name, needed, what)
    if buf.ndim != 1:
        raise ValueError("%s: %s must be one-dimensional, got shape %s"
                         % (func, name, buf.shape))
    if buf.count < needed:
        raise ValueError("%s: %s holds %d elements, the call needs at least %d (%s)"
                         % (func, name, buf.count, needed, what))


def _agree(func, name, buf, size_name, given, actual, axis):
    if given is None:
        return
    given = integer(func, size_name, given, 0, INT32_MAX, "0 or more")
    if given != actual:
        raise ValueError("%s: %s is %d, but %s has shape %s, which has %d %s; leave %s out, "
                         "it is read from the shape" % (func, size_name, given, name, buf.shape,
                                                        actual, axis, size_name))


def _exact(func, name, buf, needed, what):
    below_limit(func, name, needed, what)
    if buf.count != needed:
        raise ValueError("%s: %s holds %d elements, %s needs exactly %d"
                         % (func, name, buf.count, what, needed))


def _flat_sizes(func, name, buf, width, height, per_pixel, noun):
    """(width, height) of a flat buffer from width= and height=, either of
    which may follow from the element count."""
    if buf.ndim != 1:
        raise ValueError("%s: %s must be a %s of shape (rows, columns), got a %d-dimensional "
                         "buffer of shape %s" % (func, name, noun, buf.ndim, buf.shape))
    if width is None and height is None:
        raise ValueError("%s: width and height are needed for a flat %s (only (rows, columns) "
                         "buffers carry their shape)" % (func, name))
    if width is None or height is None:
        known_name, known = ("width", width) if height is None else ("height", height)
        known = integer(func, known_name, known, 1, INT32_MAX, "at least 1")
        if per_pixel == 0 or buf.count % (known * per_pixel):
            raise ValueError("%s: %s holds %d elements, which is not a whole number of %s; "
                             "pass both width and height"
                             % (func, name, buf.count, "rows" if height is None else "columns"))
        other = buf.count // (known * per_pixel)
        width, height = (known, other) if height is None else (other, known)
    width = integer(func, "width", width, 0, INT32_MAX, "0 or more")
    height = integer(func, "height", height, 0, INT32_MAX, "0 or more")
    what = "width %d x height %d" % (width, height)
    if per_pixel != 1:
        what += " x channels %d" % per_pixel
    _exact(func, name, buf, width * height * per_pixel, what)
    return width, height


def gray_shape(func, name, buf, width, height, noun="gray image"):
    """(width, height) of a one-channel image: the shape of a (rows,
    columns) or (rows, columns, 1) buffer, which given sizes must match, or
    width= and height= for a flat buffer of exactly that many elements."""
    if buf.ndim == 2 or (buf.ndim == 3 and buf.shape[2] == 1):
        rows, columns = buf.shape[:2]
        _agree(func, name, buf, "width", width, columns, "columns")
        _agree(func, name, buf, "height", height, rows, "rows")
        below_limit(func, name, rows * columns, "%d rows x %d columns" % (rows, columns))
        return columns, rows
    if buf.ndim == 3:
        raise ValueError("%s: %s must be a %s of shape (rows, columns) or (rows, columns, 1), got "
                         "shape %s with %d channels; convert it first, for example with "
                         "cv2.cvtColor(%s, cv2.COLOR_BGR2GRAY), or pass one channel, %s[:, :, 1]"
                         % (func, name, noun, buf.shape, buf.shape[2], name, name))
    return _flat_sizes(func, name, buf, width, height, 1, noun)


def frame_shape(func, name, buf, width, height, channels):
    """(width, height, channels) of a frame: (rows, columns, channels) or
    (rows, columns) for one channel, or a flat buffer with width=, height=
    and channels= (default 1)."""
    if buf.ndim == 3:
        rows, columns, per_pixel = buf.shape
        _agree(func, name, buf, "channels", channels, per_pixel, "channels")
    elif buf.ndim == 2:
        rows, columns = buf.shape
        per_pixel = 1
        if channels is not None and channels != 1:
            raise ValueError("%s: channels is %r, but %s has shape %s, one channel per pixel; "
                             "pass a (rows, columns, channels) array" % (func, channels, name,
                                                                        buf.shape))
    else:
        per_pixel = 1 if channels is None else channels
        per_pixel = integer(func, "channels", per_pixel, 0, INT32_MAX, "0 or more")
        width, height = _flat_sizes(func, name, buf, width, height, per_pixel, "frame")
        return width, height, per_pixel
    _agree(func, name, buf, "width", width, columns, "columns")
    _agree(func, name, buf, "height", height, rows, "rows")
    below_limit(func, name, rows * columns * per_pixel, "the frame's bytes")
    return columns, rows, per_pixel


def same_shape(func, name, buf, reference, width, height, channels=1):
    """A second input or an image output of the reference image's layout:
    its own shape, when it has one, must be the reference's."""
    if buf.ndim == 1:
        what = "the shape of %s, %s," % (reference, describe(width, height, channels))
        _exact(func, name, buf, width * height * channels, what)
        return
    allowed = [(height, width, channels)]
    if channels == 1:
        allowed.insert(0, (height, width))
    if buf.shape not in allowed:
        raise ValueError("%s: %s must have the shape of %s, %s, got %s"
                         % (func, name, reference, describe(width, height, channels), buf.shape))


def describe(width, height, channels=1):
    return str((height, width) if channels == 1 else (height, width, channels))


def component_size(func, name, buf, size, minimum=1):
    """Side of a square component image: from a (size, size) buffer, which a
    given size must match, or size= (or a square element count) for a flat one."""
    if buf.ndim == 2 or (buf.ndim == 3 and buf.shape[2] == 1):
        rows, columns = buf.shape[:2]
        if rows != columns:
            raise ValueError("%s: %s must be a square component image (size x size), got shape %s"
                             % (func, name, buf.shape))
        _agree(func, name, buf, "size", size, rows, "rows and columns")
        size = rows
    elif buf.ndim != 1:
        raise ValueError("%s: %s must be a square component image of shape (size, size), or a "
                         "stack of them of shape (n, size, size), got shape %s"
                         % (func, name, buf.shape))
    elif size is None:
        size = math.isqrt(buf.count)
        if size * size != buf.count:
            raise ValueError("%s: %s holds %d elements, not a square number; pass size= or a "
                             "(size, size) array" % (func, name, buf.count))
    size = integer(func, "size", size, minimum, INT32_MAX, "at least %d" % minimum)
    if buf.ndim == 1:
        _exact(func, name, buf, size * size, "size %d x size %d" % (size, size))
    below_limit(func, name, size * size, "size %d x size %d" % (size, size))
    return size


def is_stack(buf):
    """A stack of component images, (n, size, size); a (size, size, 1)
    array stays one component."""
    shape = buf.shape
    return (buf.ndim == 3 and shape[1] == shape[2]
            and not (shape[2] == 1 and shape[0] == shape[1]))


def stack_size(func, name, buf, size, minimum=1):
    """Side of the components of an (n, size, size) stack, which a given
    size must match."""
    _agree(func, name, buf, "size", size, buf.shape[1], "rows and columns per component")
    size = integer(func, "size", buf.shape[1], minimum, INT32_MAX, "at least %d" % minimum)
    below_limit(func, name, size * size, "size %d x size %d" % (size, size))
    return size


def one_output(func, name, positional, out):
    """The output given under its own name or as out=, not both."""
    if out is None:
        return positional
    if positional is not None:
        raise TypeError("%s: pass the output either as %s or as out=, not both" % (func, name))
    return out


def allocate(kind, shape, zero=False):
    """A new output: a numpy array of `shape`, or without numpy a zeroed
    bytearray (uint8) or array.array that result() turns into a list."""
    if numpy is not None:
        return (numpy.zeros if zero else numpy.empty)(shape, dtype=kind.dtype)
    count = math.prod(shape)
    if kind is UINT8:
        return bytearray(count)
    return array.array(kind.native, bytes(count * kind.itemsize))


def result(allocated):
    if numpy is not None or isinstance(allocated, bytearray):
        return allocated
    return allocated.tolist()
