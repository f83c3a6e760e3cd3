"""Python binding of the tavrola libraries, on the standard library's ctypes.

The two shared libraries, "tavrola_lib.so" (frames and images) and
"tavrola_features.so" (connected-component features), take raw buffers and
cannot report an error. Every function here checks its arguments first and
raises TypeError or ValueError naming the argument, what was expected and
what was given, before the library is called.

Arrays in: numpy arrays (or any buffer: bytes, bytearray, array.array,
memoryview) of the call's element type, C-contiguous or not (inputs that are
not, and read-only ones without numpy, are copied first):

    uint8    images, frames, component images
    int32    label images, shape-context points
    float32  age images, shape-context histograms
    float64  feature vectors, tile distributions

Shapes come from the buffers: gray images (rows, columns) or (rows,
columns, 1), frames (rows, columns[, channels]), component images (size,
size). Flat buffers take width=, height= (and channels=, size=) and must
hold exactly that many elements; sizes given with a shaped buffer must match
its shape. Second inputs and image outputs must have the first image's shape.

Arrays out, when numpy is installed: images as (rows, columns) uint8, the
tile distribution as (256,) float64, feature blocks as float64 vectors,
shape contexts as (points, distance_bins, angle_bins) float32, and named
tuples of arrays for the motion and per-label results. Without numpy the
same results come as bytearray and lists. Outputs passed in (under their own
name or as out=) are filled and returned.

The libraries are opened independently, each on the first call that needs
it; library_files() says which files are in use, and the _loader module's
text gives the search order (the package's own copy first).
"""

import ctypes
import os
import sys
import tempfile
import threading
from collections import namedtuple

from . import _checks as _c
from . import _loader
from ._checks import FLOAT32, FLOAT64, INT32, INT32_MAX, INT32_MIN, SIZE_LIMIT, UINT8
from ._loader import (FEATURE_LIBRARY, FRAME_LIBRARY, LIBRARY_PATH_VARIABLE, LibraryError,
                      LibraryFiles)

__version__ = _loader.version()

__all__ = [
    "load", "library_files", "library_paths", "LibraryError", "LibraryFiles",
    "ShapeContextPoint", "Motion", "Boundaries",
    "speaker_detection_handle_frame", "regionCumulativeDistribution", "adapthisteq",
    "combine_results", "CC_AgeBoundaries",
    "print_normalized_cc", "format_normalized_cc", "compute_stats_CPU",
    "compute_crossings_CPU_direction", "compute_crossings_CPU", "compute_2d_histogram_CPU",
    "get_cc_features", "feature_vector_length", "compute_shape_contexts_CPU",
]

# Radii and grid sides are squared in 32-bit signed arithmetic.
MAX_SQUARED_SIDE = 46340
# Above this many rings the logarithmic threshold underflows in 32 bits.
MAX_LOG_DISTANCE_BINS = 150


class ShapeContextPoint(ctypes.Structure):
    """One sample point of compute_shape_contexts_CPU: column, row, radius."""
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("radius", ctypes.c_int32)]


Motion = namedtuple("Motion", "changed box centre spread")
Motion.__doc__ = """Result of speaker_detection_handle_frame: the number of changed
samples (int); box (min column, max column, min row, max row), both ends
included; centre (mean column, mean row); spread (standard deviation of the
columns, of the rows). box, centre and spread are float64 arrays of 4, 2 and
2 values (tuples of floats without numpy)."""

Boundaries = namedtuple("Boundaries", "min_row max_row min_col max_col pixel_count min_age")
Boundaries.__doc__ = """Result of CC_AgeBoundaries: six arrays of label_count entries,
entry L-1 for label L; rows and columns are inclusive bounds; five int32
arrays and min_age in float32 (lists without numpy)."""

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


def library_paths(directory=None):
    """Folders searched for each library, in order (just `directory` when
    given, as load(directory) does); None stands for the dynamic loader's
    own search by file name."""
    if directory is not None:
        return [os.path.abspath(os.fspath(directory))]
    return [folder for folder, _ in _loader.search_places()]


def load(directory=None):
    """Opens both libraries now, from `directory` when given (no search then),
    and makes them the ones every function of this module calls. Returns the
    two ctypes.CDLL handles (frame library, feature library) with every
    export's argtypes and restype declared, for calling the C functions
    directly. Without it each library is opened on the first call that
    needs it."""
    frame, frame_path = _loader.open_library(FRAME_LIBRARY, _FRAME_SIGNATURES, directory)
    features, features_path = _loader.open_library(FEATURE_LIBRARY, _FEATURE_SIGNATURES,
                                                   directory)
    with _loader.State.lock:
        _loader.State.frame, _loader.State.features = frame, features
        _loader.State.files.update(frame=frame_path, features=features_path)
    return frame, features


def library_files():
    """LibraryFiles(frame, features): absolute paths of the two files in use,
    opening either that is not open yet (which raises LibraryError, naming
    the places searched, when it cannot be found)."""
    _frame_lib()
    _feature_lib()
    return LibraryFiles(_loader.State.files["frame"], _loader.State.files["features"])


def _frame_lib():
    return _loader.get("frame", FRAME_LIBRARY, _FRAME_SIGNATURES)


def _feature_lib():
    return _loader.get("features", FEATURE_LIBRARY, _FEATURE_SIGNATURES)


# --------------------------------------------------------------------------
# Frame library


def speaker_detection_handle_frame(frame_a, frame_b, threshold, step=1, *,
                                   width=None, height=None, channels=None):
    """Compares two frames on the grid of pixels whose column and row are
    multiples of `step` (default 1, every pixel); a sample changed when some
    channel differs by more than `threshold`. Returns Motion(changed, box,
    centre, spread); box is (min column, max column, min row, max row) with
    both ends included, and (width + 1, -1, height + 1, -1) when nothing
    changed.

    Frames: uint8 arrays of (rows, columns) or (rows, columns, channels), of
    one shape, or flat buffers with width=, height= (and channels=, default 1)."""
    f = "speaker_detection_handle_frame"
    a = _c.read(f, "frame_a", frame_a, UINT8)
    b = _c.read(f, "frame_b", frame_b, UINT8)
    width, height, channels = _c.frame_shape(f, "frame_a", a, width, height, channels)
    _c.same_shape(f, "frame_b", b, "frame_a", width, height, channels)
    threshold = _c.integer(f, "threshold", threshold)
    step = _c.integer(f, "step", step, 1, INT32_MAX, "at least 1")
    box, centre, spread = (_c.allocate(FLOAT64, (n,)) for n in (4, 2, 2))
    changed = _frame_lib().speaker_detection_handle_frame(
        a.pointer(UINT8), b.pointer(UINT8), width, height, channels, threshold, step,
        *(_c.pointer_of(x, FLOAT64) for x in (box, centre, spread)))
    if changed < 0:
        raise MemoryError("%s: the library could not allocate its scratch memory" % f)
    if _c.numpy is None:
        box, centre, spread = tuple(box), tuple(centre), tuple(spread)
    return Motion(changed, box, centre, spread)


def regionCumulativeDistribution(image, first_column, last_column, first_row, last_row,
                                 clip_limit=0.0, distribution=None, *, out=None,
                                 width=None, height=None):
    """Normalised cumulative histogram of the tile of columns first_column..
    last_column and rows first_row..last_row (ends included), clipped at
    `clip_limit` (a share of the tile's pixels) and shifted when it is
    positive. Returns a (256,) float64 array, or fills and returns
    `distribution` (or out=: float64, one dimension, at least 256 values).
    An empty tile (a last end below its first) gives 256 NaNs."""
    f = "regionCumulativeDistribution"
    view = _c.read(f, "image", image, UINT8)
    width, height = _c.gray_shape(f, "image", view, width, height)
    bounds = []
    for name, value, extent, axis in (("first_column", first_column, width, "width"),
                                      ("last_column", last_column, width, "width"),
                                      ("first_row", first_row, height, "height"),
                                      ("last_row", last_row, height, "height")):
        bounds.append(_c.integer(f, name, value, 0, extent - 1,
                                 "inside the image, 0 to %s - 1 = %d" % (axis, extent - 1)))
    clip_limit = _c.real(f, "clip_limit", clip_limit)
    distribution = _c.one_output(f, "distribution", distribution, out)
    if distribution is None:
        allocated = _c.allocate(FLOAT64, (256,))
        target = _c.pointer_of(allocated, FLOAT64)
    else:
        out_buf = _c.write(f, "distribution", distribution, FLOAT64)
        _c.at_least(f, "distribution", out_buf, 256, "one entry per pixel value")
        target = out_buf.pointer(FLOAT64)
    _frame_lib().regionCumulativeDistribution(view.pointer(UINT8), width, height, *bounds,
                                              clip_limit, target)
    return _c.result(allocated) if distribution is None else distribution


def _image_output(func, name, out, reference, width, height):
    """(object to return, pointer, whether allocated here) for an image
    output of the reference image's size."""
    if out is None:
        allocated = _c.allocate(UINT8, (height, width))
        return allocated, _c.pointer_of(allocated, UINT8), True
    buf = _c.write(func, name, out, UINT8)
    _c.same_shape(func, name, buf, reference, width, height)
    return out, buf.pointer(UINT8), False


def adapthisteq(image, clip_limit=0.01, tiles_x=8, tiles_y=8, output=None, *, out=None,
                width=None, height=None):
    """Contrast-limited adaptive histogram equalisation with tiles_x x tiles_y
    tiles (1 <= tiles_x <= width, 1 <= tiles_y <= height; default 8 x 8 as
    cv2.createCLAHE). clip_limit is the largest share of a tile's pixels one
    value keeps (default 0.01 as skimage.exposure.equalize_adapthist; 0 or
    less turns clipping off); cv2.createCLAHE(clipLimit=L) compares with
    clip_limit = L / 256. Returns a (rows, columns) uint8 array, or fills and
    returns `output` (or out=), which must have the image's shape and may be
    `image` itself."""
    f = "adapthisteq"
    view = _c.read(f, "image", image, UINT8)
    width, height = _c.gray_shape(f, "image", view, width, height)
    clip_limit = _c.real(f, "clip_limit", clip_limit)
    tiles_x = _c.integer(f, "tiles_x", tiles_x, 1, INT32_MAX, "at least 1")
    tiles_y = _c.integer(f, "tiles_y", tiles_y, 1, INT32_MAX, "at least 1")
    # Every tile must hold at least one pixel.
    if tiles_x > width:
        raise ValueError("%s: tiles_x must be at most width (%d), got %d" % (f, width, tiles_x))
    if tiles_y > height:
        raise ValueError("%s: tiles_y must be at most height (%d), got %d"
                         % (f, height, tiles_y))
    output = _c.one_output(f, "output", output, out)
    returned, target, allocated = _image_output(f, "output", output, "image", width, height)
    if _frame_lib().adapthisteq(view.pointer(UINT8), width, height, clip_limit, tiles_x,
                                tiles_y, target) < 0:
        raise MemoryError("%s: the library could not allocate its tile mappings" % f)
    return _c.result(returned) if allocated else returned


def combine_results(first_image, second_image, threshold, result=None, *, out=None,
                    width=None, height=None):
    """255 where first_image <= 128 (dark in a binarisation) and
    second_image < threshold (0..255), else 0: ink comes out white. Returns a
    (rows, columns) uint8 array, or fills and returns `result` (or out=); it
    may be one of the inputs. Both inputs and the result have one shape."""
    f = "combine_results"
    first = _c.read(f, "first_image", first_image, UINT8)
    second = _c.read(f, "second_image", second_image, UINT8)
    width, height = _c.gray_shape(f, "first_image", first, width, height)
    _c.same_shape(f, "second_image", second, "first_image", width, height)
    threshold = _c.integer(f, "threshold", threshold, 0, 255, "between 0 and 255")
    result = _c.one_output(f, "result", result, out)
    returned, target, allocated = _image_output(f, "result", result, "first_image", width, height)
    _frame_lib().combine_results(first.pointer(UINT8), second.pointer(UINT8), width, height,
                                 threshold, target)
    return _c.result(returned) if allocated else returned


def CC_AgeBoundaries(labels, ages, label_count, out=None, *, width=None, height=None):
    """Row and column extent (both ends included), pixel count and minimum
    age of every label 1 to `label_count` of an int32 label image (such as
    cv2.connectedComponents gives; skimage.measure.label's int64 needs
    .astype(numpy.int32)), with a float32 age image of the same shape.
    Labels of 0 or below are background; the library skips labels above
    `label_count`. Returns Boundaries of six arrays (entry L-1 for label L;
    a label that does not occur has pixel_count 0), or fills the six
    one-dimensional buffers of `out` (five int32 and one float32, in the
    order of Boundaries) and returns them as Boundaries."""
    f = "CC_AgeBoundaries"
    label_buf = _c.read(f, "labels", labels, INT32)
    age_buf = _c.read(f, "ages", ages, FLOAT32)
    width, height = _c.gray_shape(f, "labels", label_buf, width, height, "label image")
    _c.same_shape(f, "ages", age_buf, "labels", width, height)
    label_count = _c.integer(f, "label_count", label_count, 0, INT32_MAX, "0 or more")
    kinds = [INT32] * 5 + [FLOAT32]
    if out is None:
        arrays = [_c.allocate(kind, (label_count,)) for kind in kinds]
        pointers = [_c.pointer_of(a, kind) for a, kind in zip(arrays, kinds)]
    else:
        if len(out) != 6:
            raise ValueError("%s: out must hold six buffers (%s), got %d"
                             % (f, ", ".join(Boundaries._fields), len(out)))
        pointers = []
        for field, kind, buffer in zip(Boundaries._fields, kinds, out):
            name = "out.%s" % field
            buf = _c.write(f, name, buffer, kind)
            _c.at_least(f, name, buf, label_count, "one entry per label")
            pointers.append(buf.pointer(kind))
    _frame_lib().CC_AgeBoundaries(label_buf.pointer(INT32), age_buf.pointer(FLOAT32),
                                  width, height, label_count, *pointers)
    if out is None:
        return Boundaries(*[_c.result(a) for a in arrays])
    return Boundaries(*out)


# --------------------------------------------------------------------------
# Feature library


def _feature_block(func, features, offset, length):
    """(object to return, pointer, offset to pass) for a block of `length`
    values written from `offset`; a block the binding allocates holds just
    those values."""
    offset = _c.integer(func, "offset", offset, 0, INT32_MAX, "0 or more")
    if offset + length > INT32_MAX:
        raise ValueError("%s: offset %d + block length %d passes 2**31 - 1"
                         % (func, offset, length))
    if features is None:
        allocated = _c.allocate(FLOAT64, (length,), zero=True)
        return _Fresh(allocated), _c.pointer_of(allocated, FLOAT64), 0
    buf = _c.write(func, "features", features, FLOAT64)
    _c.at_least(func, "features", buf, offset + length,
                "offset %d + block length %d" % (offset, length))
    return features, buf.pointer(FLOAT64), offset


class _Fresh:
    """An output the binding allocated, to be handed back as a result."""
    __slots__ = ("allocated",)

    def __init__(self, allocated):
        self.allocated = allocated


def _block_result(returned):
    return _c.result(returned.allocated) if isinstance(returned, _Fresh) else returned


def _component(func, image, size, minimum=1):
    buf = _c.read(func, "image", image, UINT8)
    return buf, _c.component_size(func, "image", buf, size, minimum)


def _dump_arguments(func, image, background_format, ink_format, size):
    buf, size = _component(func, image, size, 0)
    return (buf, size, _c.text(func, "background_format", background_format),
            _c.text(func, "ink_format", ink_format))


# Capturing redirects file descriptor 1 of the whole process: one capture or
# direct dump at a time.
_stdout_lock = threading.Lock()


def print_normalized_cc(image, background_format, ink_format, *, size=None):
    """Writes the component image to the process's standard output (file
    descriptor 1, through C's stdio), one line per row: `ink_format` for
    each pixel above 128, else `background_format`, with a newline first.
    The texts are written as they are, except that "%%" comes out as "%".
    Python's sys.stdout and C's stdout are flushed around the call so the
    text appears in order. Notebooks and contextlib.redirect_stdout do not
    see this output: use format_normalized_cc there."""
    f = "print_normalized_cc"
    buf, size, background, ink = _dump_arguments(f, image, background_format, ink_format, size)
    lib = _feature_lib()
    with _stdout_lock:
        _flush_both()
        lib.print_normalized_cc(buf.pointer(UINT8), size, background, ink)
        _libc_fflush()


def format_normalized_cc(image, background_format, ink_format, *, size=None):
    """The text print_normalized_cc writes, as a str (decoded as UTF-8; bytes
    that are not UTF-8 come back as surrogate escapes, so
    text.encode("utf-8", "surrogateescape") gives exactly the bytes).

    The C function can only write to standard output, so this redirects the
    process's file descriptor 1 into a temporary file for the duration of
    the call, after flushing Python's and C's buffers, and restores it
    afterwards. Anything another thread writes to file descriptor 1 in that
    time lands in the text too; calls of this function and of
    print_normalized_cc are serialised by one lock."""
    f = "format_normalized_cc"
    buf, size, background, ink = _dump_arguments(f, image, background_format, ink_format, size)
    lib = _feature_lib()
    with _stdout_lock, tempfile.TemporaryFile() as sink:
        _flush_both()
        try:
            saved = os.dup(1)
        except OSError:  # no standard output at all: give it one for the call
            saved = None
        os.dup2(sink.fileno(), 1)
        try:
            lib.print_normalized_cc(buf.pointer(UINT8), size, background, ink)
            _libc_fflush()
        finally:
            if saved is None:
                os.close(1)
            else:
                os.dup2(saved, 1)
                os.close(saved)
        sink.seek(0)
        return sink.read().decode("utf-8", "surrogateescape")


def _flush_both():
    for stream in (sys.stdout, sys.__stdout__):
        if stream is not None:
            try:
                stream.flush()
            except (OSError, ValueError):
                pass
    _libc_fflush()


_fflush = []


def _libc_fflush():
    # The library writes through C's stdio buffer, which Python's own
    # sys.stdout knows nothing of: fflush(NULL) empties every C stream.
    if not _fflush:
        fflush = ctypes.CDLL(None).fflush
        fflush.argtypes = [ctypes.c_void_p]
        fflush.restype = ctypes.c_int
        _fflush.append(fflush)
    _fflush[0](None)


def compute_stats_CPU(image, features=None, offset=0, *, out=None, size=None):
    """Mean x, mean y, variance x, variance y and covariance of the component
    image (normalised coordinates), written at features[offset:offset+5];
    without `features` (or out=) returns the five values as a float64 array."""
    f = "compute_stats_CPU"
    buf, size = _component(f, image, size)
    features = _c.one_output(f, "features", features, out)
    returned, target, offset = _feature_block(f, features, offset, 5)
    _feature_lib().compute_stats_CPU(buf.pointer(UINT8), size, target, offset)
    return _block_result(returned)


def compute_crossings_CPU_direction(image, lines, horizontal, features=None, offset=0, *,
                                    out=None, size=None):
    """Crossing features of `lines` evenly spaced rows (`horizontal` true) or
    columns: run-count codes, then first and then last run centres, 3*lines
    values from `offset`. lines <= 0 writes nothing. Needs size >= 2 when
    lines > 0. Without `features` (or out=) returns the values as a float64
    array."""
    f = "compute_crossings_CPU_direction"
    lines = _c.integer(f, "lines", lines, INT32_MIN, INT32_MAX // 3,
                       "at most %d" % (INT32_MAX // 3))
    horizontal = _c.integer(f, "horizontal", horizontal)
    buf, size = _component(f, image, size, 2 if lines > 0 else 1)
    features = _c.one_output(f, "features", features, out)
    returned, target, offset = _feature_block(f, features, offset, 3 * max(lines, 0))
    _feature_lib().compute_crossings_CPU_direction(buf.pointer(UINT8), size, target, offset,
                                                   lines, horizontal)
    return _block_result(returned)


def compute_crossings_CPU(image, horizontal_lines, vertical_lines, features=None, offset=0, *,
                          out=None, size=None):
    """Crossing block: the horizontal scan lines' 3*horizontal_lines values,
    then the vertical ones'. Both counts 0 or more; size >= 2 when either is
    positive. Without `features` (or out=) returns the values as a float64
    array."""
    f = "compute_crossings_CPU"
    h = _c.integer(f, "horizontal_lines", horizontal_lines, 0, INT32_MAX // 6, "0 or more")
    v = _c.integer(f, "vertical_lines", vertical_lines, 0, INT32_MAX // 6, "0 or more")
    buf, size = _component(f, image, size, 2 if h + v > 0 else 1)
    features = _c.one_output(f, "features", features, out)
    returned, target, offset = _feature_block(f, features, offset, 3 * (h + v))
    _feature_lib().compute_crossings_CPU(buf.pointer(UINT8), size, target, offset, h, v)
    return _block_result(returned)


def compute_2d_histogram_CPU(image, grid_size, grid_scale, features=None, offset=0, *,
                             out=None, size=None):
    """Occupancy grid of grid_size x grid_size cells, each (share of the ink
    - 0.5) * grid_scale, row-major from `offset`. grid_size <= 0 writes
    nothing; an image without ink gives NaNs. Without `features` (or out=)
    returns the values as a float64 array (reshape to (grid_size,
    grid_size) for the grid)."""
    f = "compute_2d_histogram_CPU"
    grid_size = _c.integer(f, "grid_size", grid_size, INT32_MIN, MAX_SQUARED_SIDE,
                           "at most %d" % MAX_SQUARED_SIDE)
    grid_scale = _c.real(f, "grid_scale", grid_scale)
    buf, size = _component(f, image, size)
    features = _c.one_output(f, "features", features, out)
    returned, target, offset = _feature_block(f, features, offset, max(grid_size, 0) ** 2)
    _feature_lib().compute_2d_histogram_CPU(buf.pointer(UINT8), size, target, offset,
                                            grid_size, grid_scale)
    return _block_result(returned)


def feature_vector_length(skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                          grid_size):
    """Number of slots get_cc_features fills for these parameters (slot 0
    included when skipped)."""
    return ((1 if skip_first_slot else 0) + (5 if use_stats else 0)
            + 3 * (horizontal_lines + vertical_lines) + max(grid_size, 0) ** 2)


def get_cc_features(image, skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                    grid_size, grid_scale, features=None, *, out=None, size=None):
    """Whole feature vector: statistics block (use_stats), crossing block and
    grid block, from slot 1 when skip_first_slot (slot 0 stays the caller's).
    Without `features` (or out=) returns feature_vector_length(...) values
    as a float64 array (slot 0 is 0.0 when skipped)."""
    f = "get_cc_features"
    skip_first_slot = _c.integer(f, "skip_first_slot", skip_first_slot)
    use_stats = _c.integer(f, "use_stats", use_stats)
    h = _c.integer(f, "horizontal_lines", horizontal_lines, 0, INT32_MAX // 6, "0 or more")
    v = _c.integer(f, "vertical_lines", vertical_lines, 0, INT32_MAX // 6, "0 or more")
    grid_size = _c.integer(f, "grid_size", grid_size, INT32_MIN, MAX_SQUARED_SIDE,
                           "at most %d" % MAX_SQUARED_SIDE)
    grid_scale = _c.real(f, "grid_scale", grid_scale)
    buf, size = _component(f, image, size, 2 if h + v > 0 else 1)
    length = feature_vector_length(skip_first_slot, use_stats, h, v, grid_size)
    features = _c.one_output(f, "features", features, out)
    returned, target, _ = _feature_block(f, features, 0, length)
    _feature_lib().get_cc_features(buf.pointer(UINT8), size, skip_first_slot, use_stats,
                                   h, v, grid_size, grid_scale, target)
    return _block_result(returned)


def _points(func, points):
    """(ctypes array of ShapeContextPoint records, count) from an int32 buffer
    of shape (n, 3) (or flat x, y, radius triples), or a sequence of
    (x, y, radius)."""
    try:
        memoryview(points)
        is_buffer = True
    except TypeError:
        is_buffer = False
    if is_buffer:
        buf = _c.read(func, "points", points, INT32)
        if buf.ndim == 2 and buf.shape[1] != 3 or buf.ndim > 2:
            raise ValueError("%s: points must have shape (n, 3), one (x, y, radius) row per "
                             "point, got %s" % (func, buf.shape))
        if buf.count % 3:
            raise ValueError("%s: points must hold x, y, radius triples, got %d int32 values"
                             % (func, buf.count))
        raw = buf.view.cast("B")
        records = (ShapeContextPoint * (buf.count // 3)).from_buffer_copy(raw)
    else:
        try:
            triples = [(p.x, p.y, p.radius) if isinstance(p, ShapeContextPoint) else tuple(p)
                       for p in points]
        except TypeError:
            raise TypeError("%s: points must be an int32 array of shape (n, 3) or a sequence of "
                            "(x, y, radius), got %s" % (func, type(points).__name__)) from None
        records = (ShapeContextPoint * len(triples))()
        for i, triple in enumerate(triples):
            if len(triple) != 3:
                raise ValueError("%s: points[%d] must be (x, y, radius), got %d values"
                                 % (func, i, len(triple)))
            x, y, r = (_c.integer(func, "points[%d].%s" % (i, n), value)
                       for n, value in zip(("x", "y", "radius"), triple))
            records[i] = ShapeContextPoint(x, y, r)
    for i, point in enumerate(records):
        if point.radius > MAX_SQUARED_SIDE:
            raise ValueError("%s: points[%d].radius must be at most %d (its square must fit "
                             "in 32 bits), got %d" % (func, i, MAX_SQUARED_SIDE, point.radius))
    return records, len(records)


def compute_shape_contexts_CPU(image, distance_bins, angle_bins, distance_mode, points,
                               histograms=None, *, out=None, width=None, height=None):
    """Shape-context histograms of the pixels of value 0 (dark ink on a light
    background) around each point: distance_bins rings (distance_mode 0
    logarithmic, at most 150 rings; 1 linear; other values one ring) by
    angle_bins sectors, each point's block divided by its count. `points`:
    an int32 array of shape (n, 3), one (x = column, y = row, radius) row per
    point, or a sequence of (x, y, radius). Returns a new zeroed-then-filled
    (n, distance_bins, angle_bins) float32 array; `histograms` (or out=) is
    added to instead: pass zeros, shaped (n, distance_bins, angle_bins) or
    flat with at least that many values."""
    f = "compute_shape_contexts_CPU"
    buf = _c.read(f, "image", image, UINT8)
    width, height = _c.gray_shape(f, "image", buf, width, height)
    distance_bins = _c.integer(f, "distance_bins", distance_bins, 1, INT32_MAX, "at least 1")
    angle_bins = _c.integer(f, "angle_bins", angle_bins, 1, INT32_MAX, "at least 1")
    distance_mode = _c.integer(f, "distance_mode", distance_mode)
    if distance_mode == 0 and distance_bins > MAX_LOG_DISTANCE_BINS:
        raise ValueError("%s: distance_bins must be at most %d with logarithmic rings "
                         "(distance_mode 0), got %d"
                         % (f, MAX_LOG_DISTANCE_BINS, distance_bins))
    records, count = _points(f, points)
    cells = count * distance_bins * angle_bins
    what = "%d points x %d distance bins x %d angle bins" % (count, distance_bins, angle_bins)
    histograms = _c.one_output(f, "histograms", histograms, out)
    if histograms is None:
        _c.below_limit(f, "histograms", cells, what)
        allocated = _c.allocate(FLOAT32, (count, distance_bins, angle_bins), zero=True)
        target = _c.pointer_of(allocated, FLOAT32)
    else:
        out_buf = _c.write(f, "histograms", histograms, FLOAT32)
        if out_buf.ndim == 1:
            _c.at_least(f, "histograms", out_buf, cells, what)
        elif out_buf.shape != (count, distance_bins, angle_bins):
            raise ValueError("%s: histograms must have shape %s (%s), got %s"
                             % (f, (count, distance_bins, angle_bins), what, out_buf.shape))
        target = out_buf.pointer(FLOAT32)
    _feature_lib().compute_shape_contexts_CPU(buf.pointer(UINT8), width, height,
                                              distance_bins, angle_bins, distance_mode,
                                              records, count, target)
    return _c.result(allocated) if histograms is None else histograms
