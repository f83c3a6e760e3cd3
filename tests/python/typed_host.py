"""A small typed host of the package: tests/python/test_tavrola.py runs mypy
on it (the package's types must accept it as it is) and runs it."""

import numpy
import numpy.typing

import tavrola


def features_of_components(stack: numpy.typing.NDArray[numpy.uint8]) -> numpy.typing.NDArray[numpy.float64]:
    """One feature row per component of an (n, 32, 32) stack."""
    length = tavrola.feature_vector_length(1, 1, 3, 3, 4)
    rows = numpy.zeros((len(stack), length))
    filled = tavrola.get_cc_features(stack, 1, 1, 3, 3, 4, 2.0, out=rows)
    assert filled is rows
    return filled


def shape_contexts(image: numpy.typing.NDArray[numpy.uint8],
                   points: numpy.typing.NDArray[numpy.int32]) -> numpy.typing.NDArray[numpy.float32]:
    return tavrola.compute_shape_contexts_CPU(image, 5, 12, 0, points)


def main() -> None:
    stack = numpy.zeros((3, 32, 32), numpy.uint8)
    stack[:, 8:24, 10:14] = 255
    rows = features_of_components(stack)
    single: numpy.typing.NDArray[numpy.float64] = tavrola.get_cc_features(stack[0], 1, 1, 3, 3, 4,
                                                                         2.0)
    assert rows.shape == (3, 40) and rows[0, 1:].tobytes() == single[1:].tobytes()
    motion: tavrola.Motion = tavrola.speaker_detection_handle_frame(stack[0], stack[1], 10)
    changed: int = motion.changed
    boundaries = tavrola.CC_AgeBoundaries(numpy.ones((4, 4), numpy.int32),
                                          numpy.zeros((4, 4), numpy.float32), 1)
    count: int = int(boundaries.pixel_count[0])
    contexts = shape_contexts(255 - stack[0], numpy.array([[16, 16, 8]], numpy.int32))
    text: str = tavrola.format_normalized_cc(stack[0], ".", "#")
    files: tavrola.LibraryFiles = tavrola.library_files()
    print(changed, count, contexts.shape, len(text), files.frame)


if __name__ == "__main__":
    main()
