"""Python binding of the tavrola libraries, through a compiled extension module.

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

Stacks: get_cc_features, compute_stats_CPU, compute_crossings_CPU_direction,
compute_crossings_CPU and compute_2d_histogram_CPU also take a stack of
component images, shape (n, size, size), and return (n, L): row i is the
call on image[i]. compute_shape_contexts_CPU takes any number of points.

Calls go through the compiled module tavrola._native, which checks the
arguments on its fast path and calls the libraries directly; calls it does
not take as they stand (flat buffers with width=, strided inputs, bad
values) run the checks of tavrola._python, which raise the detailed errors.

The libraries are opened independently, each on the first call that needs
it; library_files() says which files are in use, and the _loader module's
text gives the search order (the package's own copy first).
"""


import os
import sys
import tempfile
import threading

from . import _loader
from ._loader import native as _native
from . import _python
from ._checks import numpy as _numpy
from ._loader import (FEATURE_LIBRARY, FRAME_LIBRARY, LIBRARY_PATH_VARIABLE, LibraryError,
                      LibraryFiles)
from ._python import (MAX_LOG_DISTANCE_BINS, MAX_SQUARED_SIDE, Boundaries, Motion,
                      ShapeContextPoint, feature_vector_length)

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

# The ctypes declarations load() hands out, for calling the C functions
# directly; the package's own calls go through the compiled module.
_FRAME_SIGNATURES = _loader.FRAME_SIGNATURES
_FEATURE_SIGNATURES = _loader.FEATURE_SIGNATURES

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
        _native.bind(0, frame_path)
        _native.bind(1, features_path)
        _loader.State.frame, _loader.State.features = frame, features
        _loader.State.files.update(frame=frame_path, features=features_path)
    return frame, features


def library_files():
    """LibraryFiles(frame, features): absolute paths of the two files in use,
    opening either that is not open yet (which raises LibraryError, naming
    the places searched, when it cannot be found)."""
    _loader.get("frame", FRAME_LIBRARY, _FRAME_SIGNATURES)
    _loader.get("features", FEATURE_LIBRARY, _FEATURE_SIGNATURES)
    return LibraryFiles(_loader.State.files["frame"], _loader.State.files["features"])


def _open_for_native(which):
    """Called by the compiled module on a library's first use: the loader
    finds and opens the file, the module binds its exports by that path."""
    name = ("frame", "features")[which]
    lib = _loader.get(name, (FRAME_LIBRARY, FEATURE_LIBRARY)[which],
                      (_FRAME_SIGNATURES, _FEATURE_SIGNATURES)[which])
    _native.bind(which, lib._name)


_native._setup(_open_for_native, _python.FALLBACKS, _numpy, Motion, Boundaries)

speaker_detection_handle_frame = _native.speaker_detection_handle_frame
regionCumulativeDistribution = _native.regionCumulativeDistribution
adapthisteq = _native.adapthisteq
combine_results = _native.combine_results
CC_AgeBoundaries = _native.CC_AgeBoundaries
compute_stats_CPU = _native.compute_stats_CPU
compute_crossings_CPU_direction = _native.compute_crossings_CPU_direction
compute_crossings_CPU = _native.compute_crossings_CPU
compute_2d_histogram_CPU = _native.compute_2d_histogram_CPU
get_cc_features = _native.get_cc_features
compute_shape_contexts_CPU = _native.compute_shape_contexts_CPU

# --------------------------------------------------------------------------
# The component dump: C's standard output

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
    arguments = _python.dump_arguments("print_normalized_cc", image, background_format,
                                       ink_format, size)
    with _stdout_lock:
        _flush_both()
        _native.raw_dump(*arguments)
        _native.flush_c_stdio()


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
    arguments = _python.dump_arguments("format_normalized_cc", image, background_format,
                                       ink_format, size)
    with _stdout_lock, tempfile.TemporaryFile() as sink:
        _flush_both()
        try:
            saved = os.dup(1)
        except OSError:  # no standard output at all: give it one for the call
            saved = None
        os.dup2(sink.fileno(), 1)
        try:
            _native.raw_dump(*arguments)
            _native.flush_c_stdio()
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
    # The library writes through C's stdio buffer, which Python's own
    # sys.stdout knows nothing of.
    _native.flush_c_stdio()
