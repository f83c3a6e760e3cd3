# Types of the public functions, for editors and type checkers. Results are
# written as the numpy arrays they are when numpy is installed; without
# numpy the same results come as bytearray and lists (see the module's
# documentation).
import array
import ctypes
import os
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy
import numpy.typing

__version__: str

# Any object with the buffer protocol holding the call's element type.
Buffer = Union[numpy.ndarray[Any, Any], bytes, bytearray, memoryview, array.array[Any]]
# An output passed in is filled and handed back as it is.
_Out = TypeVar("_Out", bound=Buffer)
U8Array = numpy.typing.NDArray[numpy.uint8]
I32Array = numpy.typing.NDArray[numpy.int32]
F32Array = numpy.typing.NDArray[numpy.float32]
F64Array = numpy.typing.NDArray[numpy.float64]
Integer = int  # or any object with __index__ (numpy integers)
Real = float
Text = Union[str, bytes, bytearray]

MAX_SQUARED_SIDE: int
MAX_LOG_DISTANCE_BINS: int
FRAME_LIBRARY: str
FEATURE_LIBRARY: str
LIBRARY_PATH_VARIABLE: str


class LibraryError(OSError): ...


class LibraryFiles(NamedTuple):
    frame: str
    features: str


class ShapeContextPoint(ctypes.Structure):
    x: int
    y: int
    radius: int
    def __init__(self, x: int = ..., y: int = ..., radius: int = ...) -> None: ...


Point = Union[Tuple[int, int, int], Sequence[int], ShapeContextPoint]


class Motion(NamedTuple):
    changed: int
    box: F64Array
    centre: F64Array
    spread: F64Array


class Boundaries(NamedTuple):
    min_row: I32Array
    max_row: I32Array
    min_col: I32Array
    max_col: I32Array
    pixel_count: I32Array
    min_age: F32Array


def load(directory: Union[str, os.PathLike[str], None] = ...) -> Tuple[ctypes.CDLL, ctypes.CDLL]: ...
def library_files() -> LibraryFiles: ...
def library_paths(directory: Union[str, os.PathLike[str], None] = ...) -> List[Optional[str]]: ...


def speaker_detection_handle_frame(frame_a: Buffer, frame_b: Buffer, threshold: Integer,
                                   step: Integer = ..., *, width: Optional[Integer] = ...,
                                   height: Optional[Integer] = ...,
                                   channels: Optional[Integer] = ...) -> Motion: ...


@overload
def regionCumulativeDistribution(image: Buffer, first_column: Integer, last_column: Integer,
                                 first_row: Integer, last_row: Integer, clip_limit: Real = ...,
                                 distribution: None = ..., *, out: None = ...,
                                 width: Optional[Integer] = ...,
                                 height: Optional[Integer] = ...) -> F64Array: ...
@overload
def regionCumulativeDistribution(image: Buffer, first_column: Integer, last_column: Integer,
                                 first_row: Integer, last_row: Integer, clip_limit: Real,
                                 distribution: _Out, *, width: Optional[Integer] = ...,
                                 height: Optional[Integer] = ...) -> _Out: ...
@overload
def regionCumulativeDistribution(image: Buffer, first_column: Integer, last_column: Integer,
                                 first_row: Integer, last_row: Integer, clip_limit: Real = ...,
                                 *, out: _Out, width: Optional[Integer] = ...,
                                 height: Optional[Integer] = ...) -> _Out: ...


@overload
def adapthisteq(image: Buffer, clip_limit: Real = ..., tiles_x: Integer = ...,
                tiles_y: Integer = ..., output: None = ..., *, out: None = ...,
                width: Optional[Integer] = ..., height: Optional[Integer] = ...) -> U8Array: ...
@overload
def adapthisteq(image: Buffer, clip_limit: Real, tiles_x: Integer, tiles_y: Integer,
                output: _Out, *, width: Optional[Integer] = ...,
                height: Optional[Integer] = ...) -> _Out: ...
@overload
def adapthisteq(image: Buffer, clip_limit: Real = ..., tiles_x: Integer = ...,
                tiles_y: Integer = ..., *, out: _Out, width: Optional[Integer] = ...,
                height: Optional[Integer] = ...) -> _Out: ...


@overload
def combine_results(first_image: Buffer, second_image: Buffer, threshold: Integer,
                    result: None = ..., *, out: None = ..., width: Optional[Integer] = ...,
                    height: Optional[Integer] = ...) -> U8Array: ...
@overload
def combine_results(first_image: Buffer, second_image: Buffer, threshold: Integer,
                    result: _Out, *, width: Optional[Integer] = ...,
                    height: Optional[Integer] = ...) -> _Out: ...
@overload
def combine_results(first_image: Buffer, second_image: Buffer, threshold: Integer, *,
                    out: _Out, width: Optional[Integer] = ...,
                    height: Optional[Integer] = ...) -> _Out: ...


def CC_AgeBoundaries(labels: Buffer, ages: Buffer, label_count: Integer,
                     out: Optional[Sequence[Buffer]] = ..., *, width: Optional[Integer] = ...,
                     height: Optional[Integer] = ...) -> Boundaries: ...


def print_normalized_cc(image: Buffer, background_format: Text, ink_format: Text, *,
                        size: Optional[Integer] = ...) -> None: ...
def format_normalized_cc(image: Buffer, background_format: Text, ink_format: Text, *,
                         size: Optional[Integer] = ...) -> str: ...


# The block routines take one component image, (size, size), or a stack of
# them, (n, size, size), and then return (n, L): one row per component.
@overload
def compute_stats_CPU(image: Buffer, features: None = ..., offset: Integer = ..., *,
                      out: None = ..., size: Optional[Integer] = ...) -> F64Array: ...
@overload
def compute_stats_CPU(image: Buffer, features: _Out, offset: Integer = ..., *,
                      size: Optional[Integer] = ...) -> _Out: ...
@overload
def compute_stats_CPU(image: Buffer, *, out: _Out, offset: Integer = ...,
                      size: Optional[Integer] = ...) -> _Out: ...


@overload
def compute_crossings_CPU_direction(image: Buffer, lines: Integer, horizontal: Integer,
                                    features: None = ..., offset: Integer = ..., *,
                                    out: None = ..., size: Optional[Integer] = ...) -> F64Array: ...
@overload
def compute_crossings_CPU_direction(image: Buffer, lines: Integer, horizontal: Integer,
                                    features: _Out, offset: Integer = ..., *,
                                    size: Optional[Integer] = ...) -> _Out: ...
@overload
def compute_crossings_CPU_direction(image: Buffer, lines: Integer, horizontal: Integer, *,
                                    out: _Out, offset: Integer = ...,
                                    size: Optional[Integer] = ...) -> _Out: ...


@overload
def compute_crossings_CPU(image: Buffer, horizontal_lines: Integer, vertical_lines: Integer,
                          features: None = ..., offset: Integer = ..., *, out: None = ...,
                          size: Optional[Integer] = ...) -> F64Array: ...
@overload
def compute_crossings_CPU(image: Buffer, horizontal_lines: Integer, vertical_lines: Integer,
                          features: _Out, offset: Integer = ..., *,
                          size: Optional[Integer] = ...) -> _Out: ...
@overload
def compute_crossings_CPU(image: Buffer, horizontal_lines: Integer, vertical_lines: Integer, *,
                          out: _Out, offset: Integer = ...,
                          size: Optional[Integer] = ...) -> _Out: ...


@overload
def compute_2d_histogram_CPU(image: Buffer, grid_size: Integer, grid_scale: Real,
                             features: None = ..., offset: Integer = ..., *, out: None = ...,
                             size: Optional[Integer] = ...) -> F64Array: ...
@overload
def compute_2d_histogram_CPU(image: Buffer, grid_size: Integer, grid_scale: Real,
                             features: _Out, offset: Integer = ..., *,
                             size: Optional[Integer] = ...) -> _Out: ...
@overload
def compute_2d_histogram_CPU(image: Buffer, grid_size: Integer, grid_scale: Real, *,
                             out: _Out, offset: Integer = ...,
                             size: Optional[Integer] = ...) -> _Out: ...


def feature_vector_length(skip_first_slot: Integer, use_stats: Integer,
                          horizontal_lines: Integer, vertical_lines: Integer,
                          grid_size: Integer) -> int: ...


@overload
def get_cc_features(image: Buffer, skip_first_slot: Integer, use_stats: Integer,
                    horizontal_lines: Integer, vertical_lines: Integer, grid_size: Integer,
                    grid_scale: Real, features: None = ..., *, out: None = ...,
                    size: Optional[Integer] = ...) -> F64Array: ...
@overload
def get_cc_features(image: Buffer, skip_first_slot: Integer, use_stats: Integer,
                    horizontal_lines: Integer, vertical_lines: Integer, grid_size: Integer,
                    grid_scale: Real, features: _Out, *,
                    size: Optional[Integer] = ...) -> _Out: ...
@overload
def get_cc_features(image: Buffer, skip_first_slot: Integer, use_stats: Integer,
                    horizontal_lines: Integer, vertical_lines: Integer, grid_size: Integer,
                    grid_scale: Real, *, out: _Out, size: Optional[Integer] = ...) -> _Out: ...


@overload
def compute_shape_contexts_CPU(image: Buffer, distance_bins: Integer, angle_bins: Integer,
                               distance_mode: Integer, points: Union[Buffer, Sequence[Point]],
                               histograms: None = ..., *, out: None = ...,
                               width: Optional[Integer] = ...,
                               height: Optional[Integer] = ...) -> F32Array: ...
@overload
def compute_shape_contexts_CPU(image: Buffer, distance_bins: Integer, angle_bins: Integer,
                               distance_mode: Integer, points: Union[Buffer, Sequence[Point]],
                               histograms: _Out, *, width: Optional[Integer] = ...,
                               height: Optional[Integer] = ...) -> _Out: ...
@overload
def compute_shape_contexts_CPU(image: Buffer, distance_bins: Integer, angle_bins: Integer,
                               distance_mode: Integer, points: Union[Buffer, Sequence[Point]],
                               *, out: _Out, width: Optional[Integer] = ...,
                               height: Optional[Integer] = ...) -> _Out: ...
