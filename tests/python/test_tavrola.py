"""Tests of the Python binding, run against the installed package
(tests/python/run_package_test.py) or, with PYTHONPATH=python, against the
source tree and its build folder: results against exact known values and
against direct ctypes calls, arrays out, a clear error for every bad call,
and the library search.

TAVROLA_TEST_WITHOUT_NUMPY=1 hides numpy, for the standard-library results."""

import array
import contextlib
import ctypes
import importlib.machinery
import io
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest

if os.environ.get("TAVROLA_TEST_WITHOUT_NUMPY"):
    sys.modules["numpy"] = None  # makes `import numpy` fail, here and in the binding

import tavrola  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME, FEATURES = tavrola.load(os.path.dirname(tavrola.library_files().frame))


def f32(value):
    """The 32-bit float nearest to value, as a Python float."""
    return struct.unpack("f", struct.pack("f", value))[0]


def shaped(data, *shape):
    """A writable memoryview of `data` bytes with the given shape."""
    return memoryview(bytearray(data)).cast("B", shape)


def values(result):
    """A result as a flat list of Python numbers, whatever type it came as."""
    if numpy is not None and isinstance(result, numpy.ndarray):
        return result.ravel().tolist()
    if isinstance(result, memoryview):
        return result.cast("B").tolist() if result.format == "B" else result.tolist()
    return list(result)


LIBC_FFLUSH = ctypes.CDLL(None).fflush
LIBC_FFLUSH.argtypes = [ctypes.c_void_p]


def capture_stdout(call):
    """Runs call() and returns what it wrote to file descriptor 1, through
    Python's sys.stdout, C's stdio or directly."""
    sys.stdout.flush()
    LIBC_FFLUSH(None)
    saved = os.dup(1)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 1)
        try:
            call()
        finally:
            sys.stdout.flush()
            LIBC_FFLUSH(None)
            os.dup2(saved, 1)
            os.close(saved)
        sink.seek(0)
        return sink.read()


def component(size, ink=()):
    image = bytearray(size * size)
    for x, y in ink:
        image[x + size * y] = 255
    return image


class FrameLibrary(unittest.TestCase):
    def test_motion_known_results(self):
        # (width, height, step, changed pixels) -> (count, box, centre, spread)
        cases = [
            (4, 2, 1, [(0, 0), (3, 1)], (2, [0, 3, 0, 1], [1.5, 0.5], [1.5, 0.5])),
            (5, 5, 2, [(2, 0), (4, 4)], (2, [2, 4, 0, 4], [3, 2], [1, 2])),
            (5, 5, 4, [(2, 2)], (0, [6, -1, 6, -1], [0, 0], [0, 0])),
        ]
        for width, height, step, changed, expected in cases:
            with self.subTest(width=width, height=height, step=step):
                a = bytes(width * height)
                b = bytearray(a)
                for x, y in changed:
                    b[x + width * y] = 40
                result = tavrola.speaker_detection_handle_frame(
                    a, b, 39, step, width=width, height=height)
                self.assertEqual((result.changed, values(result.box), values(result.centre),
                                  values(result.spread)), expected)

    def test_motion_reads_shape_and_channels_from_the_buffer(self):
        a = shaped(bytes(4 * 3 * 3), 3, 4, 3)
        b = shaped(bytes(4 * 3 * 3), 3, 4, 3)
        b[2, 1, 2] = 9  # last channel of column 1, row 2
        result = tavrola.speaker_detection_handle_frame(a, b, 8)
        self.assertEqual(result.changed, 1)
        self.assertEqual(values(result.box), [1.0, 1.0, 2.0, 2.0])
        # A flat buffer with the height left out: it follows from the length.
        flat = tavrola.speaker_detection_handle_frame(bytes(a), bytes(b), 8, 1, width=4,
                                                      channels=3)
        self.assertEqual([values(v) for v in flat[1:]], [values(v) for v in result[1:]])

    def test_tile_distribution(self):
        ramp = shaped(range(16), 4, 4)
        self.assertEqual(values(tavrola.regionCumulativeDistribution(ramp, 0, 3, 0, 3, 0.0)),
                         [(v + 1) / 16 for v in range(16)] + [1.0] * 240)
        # Two pixels inside a larger image; the rest must not count and rows
        # are `width` apart.
        image = bytearray([77] * 12)
        image[1 + 4 * 1], image[1 + 4 * 2] = 10, 100
        out = array.array("d", [-1.0] * 256)
        returned = tavrola.regionCumulativeDistribution(image, 1, 1, 1, 2, 0.25, out=out, width=4)
        self.assertIs(returned, out)
        self.assertEqual(list(out), [0.25] * 10 + [0.5] * 90 + [0.75] * 156)
        empty = tavrola.regionCumulativeDistribution(ramp, 2, 1, 0, 3)
        self.assertTrue(all(math.isnan(v) for v in values(empty)))

    def test_adapthisteq(self):
        self.assertEqual(values(tavrola.adapthisteq(bytes([0, 100, 50, 200]), 0.0, 2, 1,
                                                    width=4, height=1)), [128, 255, 128, 255])
        image = bytearray([10, 100, 50, 200])
        self.assertIs(tavrola.adapthisteq(image, 0.25, 2, 1, image, width=4, height=1), image)
        self.assertEqual(image, bytearray([128, 191, 128, 191]))

    def test_combine_results(self):
        first = bytearray([128, 129, 0, 0, 128, 0])
        second = bytes([9, 0, 10, 254, 0, 255])
        self.assertEqual(values(tavrola.combine_results(first, second, 10, width=3)),
                         [255, 0, 0, 0, 255, 0])
        self.assertIs(tavrola.combine_results(first, second, 255, first, width=3), first)
        self.assertEqual(first, bytearray([255, 0, 255, 255, 255, 0]))

    def test_component_boundaries(self):
        labels = array.array("i", [1, 0, 2, 0,
                                   0, -4, 0, 0,
                                   0, 7, 1, 0])  # 7 is above label_count: skipped
        ages = array.array("f", [3.0, 9.0, 0.0, 9.0,
                                 9.0, 9.0, 9.0, 9.0,
                                 9.0, 1.0, 2.5, 9.0])
        result = tavrola.CC_AgeBoundaries(labels, ages, 3, width=4, height=3)
        self.assertEqual(tavrola.Boundaries(*map(values, result)), tavrola.Boundaries(
            min_row=[0, 0, 3], max_row=[2, 0, 0], min_col=[0, 2, 4], max_col=[2, 2, 0],
            pixel_count=[2, 1, 0], min_age=[2.5, 0.0, -1.0]))
        out = [array.array("i", [5] * 4) for _ in range(5)] + [array.array("f", [5.0] * 4)]
        filled = tavrola.CC_AgeBoundaries(labels, ages, 3, out, width=4)
        self.assertIs(filled.min_age, out[5])
        self.assertEqual([list(a[:3]) for a in filled], [values(v) for v in result])
        self.assertEqual([a[3] for a in filled], [5, 5, 5, 5, 5, 5.0])

    def test_negative_age_counts_as_unset(self):
        labels = array.array("i", [1, 1, 1])
        ages = array.array("f", [3.0, -2.0, 7.0])
        self.assertEqual(values(tavrola.CC_AgeBoundaries(labels, ages, 1, width=3).min_age),
                         [7.0])


class FeatureLibrary(unittest.TestCase):
    def test_feature_vector_of_an_all_ink_image(self):
        image = shaped([255] * 1024, 32, 32)
        self.assertEqual(tavrola.feature_vector_length(1, 1, 3, 3, 4), 40)
        vector = array.array("d", [42.0] * 41)
        tavrola.get_cc_features(image, 1, 1, 3, 3, 4, 2.0, vector)
        centre = (15 / 31) * 2 - 1
        one_run = (1 / 10) * 6 - 3
        expected = ([42.0, -0.03125, -0.03125, 0.3330078125, 0.3330078125, 0.0]
                    + ([one_run] * 3 + [centre] * 6) * 2 + [-0.4375 * 2.0] * 16 + [42.0])
        self.assertEqual(list(vector), expected)
        self.assertEqual(values(tavrola.get_cc_features(image, 7, -1, 3, 3, 4, 2.0)),
                         [0.0] + expected[1:40])

    def test_feature_blocks(self):
        ten = component(10, [(2, 5), (3, 5), (7, 5)])
        self.assertEqual(values(tavrola.compute_crossings_CPU_direction(ten, 1, 1)),
                         [(2 / 10) * 6 - 3, (2 / 9) * 2 - 1, (7 / 9) * 2 - 1])
        self.assertEqual(values(tavrola.compute_crossings_CPU_direction(ten, 1, 0)),
                         [-3.0, 1.1, -1.1])
        self.assertEqual(values(tavrola.compute_crossings_CPU(ten, 0, 2)),
                         values(tavrola.compute_crossings_CPU_direction(ten, 2, 0)))
        self.assertEqual(values(tavrola.compute_stats_CPU(component(5, [(3, 1)]))),
                         [(3 - 2.5) / 2.5, (1 - 2.5) / 2.5, 0.0, 0.0, 0.0])
        corner = component(10, [(x, y) for x in range(4) for y in range(4)])
        self.assertEqual(values(tavrola.compute_2d_histogram_CPU(corner, 3, 3.0)),
                         [1.5] + [-1.5] * 8)
        self.assertTrue(all(math.isnan(v) for v in values(tavrola.compute_2d_histogram_CPU(
            component(4), 2, 1.0))))

    def test_blocks_write_only_their_slots(self):
        image = component(8, [(1, 1), (2, 2), (6, 3)])
        guard = array.array("d", [-7.0] * 12)
        self.assertIs(tavrola.compute_stats_CPU(image, out=guard, offset=4), guard)
        self.assertEqual(list(guard[:4]) + list(guard[9:]), [-7.0] * 7)
        self.assertEqual(list(guard[4:9]), values(tavrola.compute_stats_CPU(image, offset=4)))

    def test_shape_contexts(self):
        zeros = shaped(bytes(9), 3, 3)
        fifth, third = f32(0.2), f32(1 / 3)
        block = [fifth, 0, 0, 0, fifth, fifth, fifth, fifth]
        self.assertEqual(values(tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 1, [(1, 1, 1)])),
                         block)
        self.assertEqual(values(tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 7, [(1, 1, 1)])),
                         [f32(0.4), fifth, fifth, fifth, 0, 0, 0, 0])
        # Points as an int32 buffer; the first block is unchanged by the second.
        points = array.array("i", [1, 1, 1, 0, 0, 1])
        histograms = array.array("f", [0.0] * 16)
        tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 1, points, histograms)
        self.assertEqual(list(histograms), block + [third, 0, 0, 0, third, third, 0, 0])
        # A wide image: the disc at the right-hand end of the last row is cut
        # by the image's right and bottom edges.
        wide = shaped(bytes(8), 2, 4)
        self.assertEqual(values(tavrola.compute_shape_contexts_CPU(wide, 2, 4, 1, [(3, 1, 1)])),
                         [third, 0, 0, 0, 0, 0, third, third])
        # Radius 0 on a pixel of value 0: the 0/0 distance falls in the last ring.
        expected = [0.0] * 10
        expected[8] = 1.0
        self.assertEqual(values(tavrola.compute_shape_contexts_CPU(
            zeros, 5, 2, 0, [tavrola.ShapeContextPoint(2, 2, 0)])), expected)

    def test_component_dump(self):
        image = shaped([0, 200, 129, 128], 2, 2)
        self.assertEqual(capture_stdout(lambda: tavrola.print_normalized_cc(image, ".", "#")),
                         b"\n.#\n#.\n")
        self.assertEqual(capture_stdout(lambda: tavrola.print_normalized_cc(
            image, b"%%", "%d%s")), b"\n%%d%s\n%d%s%\n")

    def test_component_text_is_what_the_c_function_writes(self):
        image = shaped([0, 200, 129, 128, 255, 0, 0, 0, 131], 3, 3)
        cases = [(".", "#"), (b"%%", "%d%s"), ("", "\u00e9\u00e9"), (b"\xff", b"\xfe\n")]
        for background, ink in cases:
            with self.subTest(background=background, ink=ink):
                encode = (lambda t: t if isinstance(t, bytes) else t.encode())
                written = capture_stdout(lambda: FEATURES.print_normalized_cc(
                    (ctypes.c_uint8 * 9)(*image.cast("B")), 3, encode(background),
                    encode(ink)))
                text = tavrola.format_normalized_cc(image, background, ink)
                self.assertIsInstance(text, str)
                self.assertEqual(text.encode("utf-8", "surrogateescape"), written)
        self.assertEqual(tavrola.format_normalized_cc(bytes(), "x", "y", size=0), "\n")

    def test_component_text_leaves_other_output_where_it_belongs(self):
        # Text Python and C still hold in their buffers goes to the real
        # output before the capture, and nothing lands there during it.
        image = shaped([0, 255, 255, 0], 2, 2)
        python_side = io.StringIO()

        def calls():
            sys.stdout.write("before|")
            ctypes.CDLL(None).printf(b"c-buffered|")
            with contextlib.redirect_stdout(python_side):
                captured = tavrola.format_normalized_cc(image, "-", "+")
            sys.stdout.write("after")
            self.assertEqual(captured, "\n-+\n+-\n")
        self.assertEqual(capture_stdout(calls), b"before|c-buffered|after")
        self.assertEqual(python_side.getvalue(), "")


def c_in(a, ctype=ctypes.c_uint8):
    """A ctypes copy of a numpy array, for calling the C functions directly."""
    return (ctype * a.size).from_buffer_copy(a.tobytes())


OUT = object()  # where c_call puts its output buffer among the arguments


def c_call(function, args, ctype, count):
    """Bytes that a direct ctypes call writes into one new output buffer."""
    target = (ctype * count)()
    function(*[target if a is OUT else a for a in args])
    return bytes(target)


@unittest.skipIf(numpy is None, "numpy is hidden or not installed")
class ArraysOut(unittest.TestCase):
    """With numpy every result is an array of the documented shape and
    type, holding exactly what the C function writes."""

    def test_arrays_match_the_c_calls(self):
        rng = numpy.random.default_rng(5)
        h, w = 23, 37
        gray = rng.integers(0, 256, (h, w), dtype=numpy.uint8)
        other = rng.integers(0, 256, (h, w), dtype=numpy.uint8)
        cc = rng.choice(numpy.array([0, 90, 200, 255], numpy.uint8), (19, 19))
        points = numpy.array([[9, 9, 6], [0, 3, 4], [18, 18, 9]], numpy.int32)

        u8, f64, f32_ = ctypes.c_uint8, ctypes.c_double, ctypes.c_float
        features = tavrola.feature_vector_length(1, 1, 4, 5, 3)
        records = (tavrola.ShapeContextPoint * 3).from_buffer_copy(points.tobytes())
        cases = [
            ("adapthisteq", tavrola.adapthisteq(gray, 0.02, 4, 3), (h, w), numpy.uint8,
             c_call(FRAME.adapthisteq, [c_in(gray), w, h, 0.02, 4, 3, OUT], u8, h * w)),
            ("combine_results", tavrola.combine_results(gray, other, 100), (h, w), numpy.uint8,
             c_call(FRAME.combine_results, [c_in(gray), c_in(other), w, h, 100, OUT], u8, h * w)),
            ("regionCumulativeDistribution",
             tavrola.regionCumulativeDistribution(gray, 3, 20, 2, 9, 0.05), (256,), numpy.float64,
             c_call(FRAME.regionCumulativeDistribution, [c_in(gray), w, h, 3, 20, 2, 9, 0.05, OUT],
                    f64, 256)),
            ("get_cc_features", tavrola.get_cc_features(cc, 1, 1, 4, 5, 3, 0.5), (features,),
             numpy.float64,
             c_call(FEATURES.get_cc_features, [c_in(cc), 19, 1, 1, 4, 5, 3, 0.5, OUT], f64,
                    features)),
            ("compute_stats_CPU", tavrola.compute_stats_CPU(cc), (5,), numpy.float64,
             c_call(FEATURES.compute_stats_CPU, [c_in(cc), 19, OUT, 0], f64, 5)),
            ("compute_crossings_CPU", tavrola.compute_crossings_CPU(cc, 2, 3), (15,),
             numpy.float64,
             c_call(FEATURES.compute_crossings_CPU, [c_in(cc), 19, OUT, 0, 2, 3], f64, 15)),
            ("compute_crossings_CPU_direction", tavrola.compute_crossings_CPU_direction(cc, 4, 0),
             (12,), numpy.float64,
             c_call(FEATURES.compute_crossings_CPU_direction, [c_in(cc), 19, OUT, 0, 4, 0], f64,
                    12)),
            ("compute_2d_histogram_CPU", tavrola.compute_2d_histogram_CPU(cc, 3, 2.0), (9,),
             numpy.float64,
             c_call(FEATURES.compute_2d_histogram_CPU, [c_in(cc), 19, OUT, 0, 3, 2.0], f64, 9)),
            ("compute_shape_contexts_CPU",
             tavrola.compute_shape_contexts_CPU(cc, 5, 12, 0, points), (3, 5, 12), numpy.float32,
             c_call(FEATURES.compute_shape_contexts_CPU,
                    [c_in(cc), 19, 19, 5, 12, 0, records, 3, OUT], f32_, 180)),
        ]
        for name, result, shape, dtype, expected in cases:
            with self.subTest(name):
                self.assertIsInstance(result, numpy.ndarray)
                self.assertEqual((result.shape, result.dtype), (shape, numpy.dtype(dtype)))
                self.assertEqual(result.tobytes(), expected)

    def test_named_tuples_of_arrays(self):
        rng = numpy.random.default_rng(8)
        frames = rng.integers(0, 256, (2, 30, 40, 3), dtype=numpy.uint8)
        motion = tavrola.speaker_detection_handle_frame(frames[0], frames[1], 200, 3)
        box, centre, spread = (ctypes.c_double * 4)(), (ctypes.c_double * 2)(), \
            (ctypes.c_double * 2)()
        changed = FRAME.speaker_detection_handle_frame(
            c_in(frames[0]), c_in(frames[1]), 40, 30, 3, 200, 3, box, centre, spread)
        self.assertEqual(type(motion.changed), int)
        self.assertEqual(motion.changed, changed)
        for name, ours, theirs in (("box", motion.box, box), ("centre", motion.centre, centre),
                                   ("spread", motion.spread, spread)):
            with self.subTest(name):
                self.assertEqual((ours.shape, ours.dtype), ((len(theirs),), numpy.float64))
                self.assertEqual(ours.tobytes(), bytes(theirs))

        labels = rng.integers(-1, 7, (30, 40)).astype(numpy.int32)
        ages = rng.random((30, 40), dtype=numpy.float32)
        result = tavrola.CC_AgeBoundaries(labels, ages, 7)
        theirs = [(ctypes.c_int32 * 7)() for _ in range(5)] + [(ctypes.c_float * 7)()]
        FRAME.CC_AgeBoundaries(c_in(labels, ctypes.c_int32), c_in(ages, ctypes.c_float), 40, 30, 7,
                               *theirs)
        for name, ours, expected in zip(tavrola.Boundaries._fields, result, theirs):
            with self.subTest(name):
                dtype = numpy.float32 if name == "min_age" else numpy.int32
                self.assertEqual((ours.shape, ours.dtype), ((7,), numpy.dtype(dtype)))
                self.assertEqual(ours.tobytes(), bytes(expected))

    def test_outputs_passed_in_are_filled_and_returned(self):
        gray = numpy.arange(48, dtype=numpy.uint8).reshape(6, 8)
        for name, call in [
                ("out=", lambda out: tavrola.adapthisteq(gray, 0.0, 2, 2, out=out)),
                ("positional", lambda out: tavrola.adapthisteq(gray, 0.0, 2, 2, out)),
                ("(rows, columns, 1)", lambda out: tavrola.adapthisteq(gray[:, :, None], 0.0, 2, 2,
                                                                       out=out[:, :, None]))]:
            with self.subTest(name):
                out = numpy.zeros_like(gray)
                returned = call(out)
                self.assertTrue(returned is out or returned.base is out)
                self.assertEqual(out.tobytes(), tavrola.adapthisteq(gray, 0.0, 2, 2).tobytes())
        histograms = numpy.zeros((2, 2, 4), numpy.float32)
        zeros = numpy.zeros((3, 3), numpy.uint8)
        self.assertIs(tavrola.compute_shape_contexts_CPU(
            zeros, 2, 4, 1, [(1, 1, 1), (0, 0, 1)], out=histograms), histograms)
        self.assertEqual(histograms.tobytes(), tavrola.compute_shape_contexts_CPU(
            zeros, 2, 4, 1, [(1, 1, 1), (0, 0, 1)]).tobytes())

    def test_inputs_that_are_not_contiguous_are_copied(self):
        rng = numpy.random.default_rng(2)
        colour = rng.integers(0, 256, (24, 32, 3), dtype=numpy.uint8)
        square = rng.integers(0, 256, (20, 20), dtype=numpy.uint8)
        cases = [
            ("one channel", colour[:, :, 1]),
            ("transposed", colour[:, :, 0].T),
            ("Fortran order", numpy.asfortranarray(colour[:, :, 2])),
            ("every other column", colour[:, ::2, 0]),
        ]
        for name, image in cases:
            with self.subTest(name):
                self.assertFalse(image.flags.c_contiguous)
                copy = numpy.ascontiguousarray(image)
                self.assertEqual(tavrola.adapthisteq(image, 0.02, 2, 2).tobytes(),
                                 tavrola.adapthisteq(copy, 0.02, 2, 2).tobytes())
        frozen = square.T.copy()
        frozen.flags.writeable = False
        self.assertEqual(tavrola.get_cc_features(square.T, 0, 1, 2, 2, 2, 1.0).tobytes(),
                         tavrola.get_cc_features(frozen, 0, 1, 2, 2, 2, 1.0).tobytes())
        labels = numpy.asfortranarray(rng.integers(0, 4, (9, 7)).astype(numpy.int32))
        ages = numpy.ones((7, 9), numpy.float32).T
        self.assertEqual(tavrola.CC_AgeBoundaries(labels, ages, 3).pixel_count.tolist(),
                         [int((labels == k).sum()) for k in (1, 2, 3)])


@unittest.skipIf(numpy is not None, "numpy is present: results are arrays")
class StandardTypesOut(unittest.TestCase):
    def test_results_without_numpy(self):
        gray = shaped(range(12), 3, 4)
        motion = tavrola.speaker_detection_handle_frame(gray, gray, 0)
        self.assertEqual(motion, (0, (5.0, -1.0, 4.0, -1.0), (0.0, 0.0), (0.0, 0.0)))
        cases = [
            (tavrola.adapthisteq(gray, 0.0, 1, 1), bytearray, 12),
            (tavrola.combine_results(gray, gray, 5), bytearray, 12),
            (tavrola.regionCumulativeDistribution(gray, 0, 1, 0, 1), list, 256),
            (tavrola.compute_stats_CPU(component(4, [(1, 1)])), list, 5),
            (tavrola.compute_shape_contexts_CPU(gray, 2, 3, 1, [(0, 0, 1)]), list, 6),
        ] + [(a, list, 2) for a in tavrola.CC_AgeBoundaries(array.array("i", [1, 2]),
                                                             array.array("f", [0, 0]), 2,
                                                             width=2)]
        for result, kind, length in cases:
            with self.subTest(kind=kind, length=length):
                self.assertIs(type(result), kind)
                self.assertEqual(len(result), length)


class NotCalled:
    """Stands in for a library: any use of it fails the test."""

    def __getattr__(self, name):
        raise AssertionError("the library was called (%s) despite bad input" % name)


class RefusedCalls(unittest.TestCase):
    """Every bad call is refused before any library function runs."""

    def setUp(self):
        # The compiled module forgets its bound libraries, so a call that
        # passes every check asks the loader for one again and meets NotCalled.
        state = tavrola._loader.State
        self._saved = (state.frame, state.features)
        state.frame = state.features = NotCalled()
        tavrola._native.unbind()

    def tearDown(self):
        tavrola._loader.State.frame, tavrola._loader.State.features = self._saved
        tavrola._native.unbind()

    def check(self, cases):
        for label, call, error, message in cases:
            with self.subTest(label):
                with self.assertRaises(error) as raised:
                    call()
                self.assertIn(message, str(raised.exception))

    def test_calls_that_used_to_run_on_the_wrong_pixels(self):
        image = shaped(bytes(120 * 160), 120, 160)
        colour = shaped(bytes(120 * 160 * 3), 120, 160, 3)
        frame = shaped(bytes(120 * 160 * 3), 120, 160, 3)
        labels = memoryview(array.array("i", [0] * 12)).cast("B").cast("i", (3, 4))
        ages = memoryview(array.array("f", [0] * 12)).cast("B").cast("f", (4, 3))
        cc = shaped(bytes(32 * 32), 32, 32)
        self.check([
            ("width against the shape", lambda: tavrola.adapthisteq(image, 0.01, 8, 8, width=100),
             ValueError, "adapthisteq: width is 100, but image has shape (120, 160), which has "
                         "160 columns"),
            ("height against the shape", lambda: tavrola.combine_results(image, image, 9,
                                                                         height=100),
             ValueError, "height is 100, but first_image has shape (120, 160), which has 120 rows"),
            ("colour image", lambda: tavrola.adapthisteq(colour),
             ValueError, "adapthisteq: image must be a gray image of shape (rows, columns) or "
                         "(rows, columns, 1), got shape (120, 160, 3) with 3 channels"),
            ("colour image with sizes", lambda: tavrola.adapthisteq(colour, width=160, height=120),
             ValueError, "image must be a gray image"),
            ("colour tile", lambda: tavrola.regionCumulativeDistribution(colour, 0, 9, 0, 9),
             ValueError, "image must be a gray image"),
            ("colour shape-context image", lambda: tavrola.compute_shape_contexts_CPU(
                colour, 5, 12, 0, [(1, 1, 1)]), ValueError, "image must be a gray image"),
            ("transposed output", lambda: tavrola.adapthisteq(image, out=shaped(bytes(120 * 160),
                                                                                160, 120)),
             ValueError, "adapthisteq: output must have the shape of image, (120, 160), got "
                         "(160, 120)"),
            ("larger flat output", lambda: tavrola.adapthisteq(image, out=bytearray(120 * 161)),
             ValueError, "output holds 19320 elements, the shape of image, (120, 160), needs "
                         "exactly 19200"),
            ("larger second frame", lambda: tavrola.speaker_detection_handle_frame(
                frame, shaped(bytes(240 * 320 * 3), 240, 320, 3), 10),
             ValueError, "frame_b must have the shape of frame_a, (120, 160, 3), got "
                         "(240, 320, 3)"),
            ("second image of another shape", lambda: tavrola.combine_results(
                image, shaped(bytes(120 * 160), 160, 120), 9),
             ValueError, "second_image must have the shape of first_image, (120, 160), got "
                         "(160, 120)"),
            ("ages of another shape", lambda: tavrola.CC_AgeBoundaries(labels, ages, 1),
             ValueError, "ages must have the shape of labels, (3, 4), got (4, 3)"),
            ("flat image longer than its sizes", lambda: tavrola.adapthisteq(
                bytes(20), 0.0, 1, 1, width=4, height=4),
             ValueError, "image holds 20 elements, width 4 x height 4 needs exactly 16"),
            ("component size against the shape", lambda: tavrola.compute_stats_CPU(cc, size=16),
             ValueError, "size is 16, but image has shape (32, 32)"),
            ("flat component longer than its size", lambda: tavrola.compute_stats_CPU(
                bytes(20), size=4), ValueError, "image holds 20 elements, size 4 x size 4 needs "
                                                "exactly 16"),
            ("one-channel frame with channels", lambda: tavrola.speaker_detection_handle_frame(
                image, image, 0, channels=3),
             ValueError, "channels is 3, but frame_a has shape (120, 160), one channel per pixel"),
            ("points by column", lambda: tavrola.compute_shape_contexts_CPU(
                image, 5, 12, 0, memoryview(array.array("i", [1] * 6)).cast("B").cast("i", (3, 2))),
             ValueError, "points must have shape (n, 3), one (x, y, radius) row per point, got "
                         "(3, 2)"),
            ("histograms in another order", lambda: tavrola.compute_shape_contexts_CPU(
                image, 2, 3, 1, [(0, 0, 1)],
                memoryview(array.array("f", [0] * 6)).cast("B").cast("f", (1, 3, 2))),
             ValueError, "histograms must have shape (1, 2, 3)"),
            ("feature matrix", lambda: tavrola.compute_stats_CPU(
                cc, memoryview(array.array("d", [0] * 10)).cast("B").cast("d", (2, 5))),
             ValueError, "features must be one-dimensional, got shape (2, 5)"),
            ("output twice", lambda: tavrola.adapthisteq(image, 0.01, 8, 8, bytearray(19200),
                                                         out=bytearray(19200)),
             TypeError, "adapthisteq: pass the output either as output or as out=, not both"),
        ])

    def test_wrong_element_type(self):
        gray = bytes(16)
        self.check([
            ("list", lambda: tavrola.adapthisteq([0] * 16, 0.0, 1, 1, width=4),
             TypeError, "adapthisteq: image must be a buffer of uint8"),
            ("int16 image", lambda: tavrola.adapthisteq(array.array("h", [0] * 16), 0.0, 1, 1,
                                                        width=4),
             TypeError, "image must hold uint8 (unsigned 8-bit) elements, got elements of "
                        "format 'h'"),
            ("unsigned labels", lambda: tavrola.CC_AgeBoundaries(
                array.array("I", [0] * 4), array.array("f", [0] * 4), 1, width=2),
             TypeError, "labels must hold int32"),
            ("64-bit labels", lambda: tavrola.CC_AgeBoundaries(
                array.array("q", [0] * 4), array.array("f", [0] * 4), 1, width=2),
             TypeError, "labels must hold int32 (signed 32-bit) elements, got elements of "
                        "format 'q' and size 8"),
            ("float64 ages", lambda: tavrola.CC_AgeBoundaries(
                array.array("i", [0] * 4), array.array("d", [0] * 4), 1, width=2),
             TypeError, "ages must hold float32"),
            ("float32 features", lambda: tavrola.compute_stats_CPU(
                gray, array.array("f", [0] * 5)),
             TypeError, "features must hold float64"),
            ("float64 histograms", lambda: tavrola.compute_shape_contexts_CPU(
                gray, 1, 1, 1, [(0, 0, 1)], array.array("d", [0]), width=4),
             TypeError, "histograms must hold float32"),
            ("float count", lambda: tavrola.adapthisteq(gray, 0.0, 1.0, 1, width=4),
             TypeError, "tiles_x must be an integer, got float"),
            ("text clip limit", lambda: tavrola.adapthisteq(gray, "0.1", 1, 1, width=4),
             TypeError, "clip_limit must be a real number, got str"),
            ("int text", lambda: tavrola.print_normalized_cc(gray, 0, "#"),
             TypeError, "background_format must be str or bytes"),
            ("points", lambda: tavrola.compute_shape_contexts_CPU(gray, 1, 1, 1, 5, width=4),
             TypeError, "points must be an int32 array of shape (n, 3)"),
        ])

    def test_buffer_shorter_than_the_call_needs(self):
        self.check([
            ("second image", lambda: tavrola.combine_results(bytes(4), bytes(3), 9, width=2),
             ValueError, "second_image holds 3 elements, the shape of first_image, (2, 2), needs "
                         "exactly 4"),
            ("frame", lambda: tavrola.speaker_detection_handle_frame(
                bytes(24), bytes(23), 0, 1, width=4, height=2, channels=3),
             ValueError, "frame_b holds 23 elements, the shape of frame_a, (2, 4, 3), needs "
                         "exactly 24"),
            ("distribution", lambda: tavrola.regionCumulativeDistribution(
                bytes(4), 0, 1, 0, 1, 0.0, array.array("d", [0] * 255), width=2),
             ValueError, "distribution holds 255 elements, the call needs at least 256"),
            ("feature vector", lambda: tavrola.get_cc_features(
                bytes(1024), 1, 1, 3, 3, 4, 1.0, array.array("d", [0] * 39)),
             ValueError, "features holds 39 elements, the call needs at least 40"),
            ("block after offset", lambda: tavrola.compute_stats_CPU(
                bytes(4), array.array("d", [0] * 6), 2),
             ValueError, "features holds 6 elements, the call needs at least 7"),
            ("boundaries", lambda: tavrola.CC_AgeBoundaries(
                array.array("i", [0] * 4), array.array("f", [0] * 4), 3,
                [array.array("i", [0] * 3)] * 4 + [array.array("i", [0] * 2),
                                                   array.array("f", [0] * 3)], width=2),
             ValueError, "out.pixel_count holds 2 elements, the call needs at least 3"),
            ("histograms", lambda: tavrola.compute_shape_contexts_CPU(
                bytes(4), 2, 3, 1, [(0, 0, 1), (1, 1, 1)], array.array("f", [0] * 11), width=2),
             ValueError, "histograms holds 11 elements, the call needs at least 12"),
            ("points", lambda: tavrola.compute_shape_contexts_CPU(
                bytes(4), 1, 1, 1, array.array("i", [0, 0, 1, 5]), width=2),
             ValueError, "points must hold x, y, radius triples, got 4"),
            ("image too large", lambda: tavrola.combine_results(
                bytes(4), bytes(4), 9, width=2 ** 16, height=2 ** 15),
             ValueError, "first_image must stay below 2**31 elements"),
        ])

    def test_shape_that_cannot_be_inferred(self):
        self.check([
            ("flat frame", lambda: tavrola.speaker_detection_handle_frame(bytes(4), bytes(4), 0, 1),
             ValueError, "width and height are needed for a flat frame_a"),
            ("ragged rows", lambda: tavrola.combine_results(bytes(7), bytes(7), 0, width=2),
             ValueError, "first_image holds 7 elements, which is not a whole number of rows"),
            ("non-square component", lambda: tavrola.compute_stats_CPU(shaped(bytes(6), 2, 3)),
             ValueError, "image must be a square component image (size x size), got shape (2, 3)"),
            ("channels against shape", lambda: tavrola.speaker_detection_handle_frame(
                shaped(bytes(12), 2, 2, 3), shaped(bytes(12), 2, 2, 3), 0, 1, channels=2),
             ValueError, "channels is 2, but frame_a has shape (2, 2, 3), which has 3 channels"),
        ])

    def test_outputs_the_call_cannot_write(self):
        frozen = memoryview(array.array("d", [0] * 40)).toreadonly()
        strided = memoryview(bytearray(32))[::2]
        self.check([
            ("bytes result", lambda: tavrola.combine_results(bytes(4), bytes(4), 9, bytes(4),
                                                             width=2),
             TypeError, "result is read-only, but the call writes into it"),
            ("features", lambda: tavrola.get_cc_features(bytes(1024), 1, 1, 3, 3, 4, 1.0, frozen),
             TypeError, "features is read-only"),
            ("strided result", lambda: tavrola.combine_results(bytes(16), bytes(16), 9, strided,
                                                               width=4),
             ValueError, "result must be C-contiguous"),
        ])

    def test_sizes_and_counts_outside_the_limits(self):
        gray = bytes(16)
        self.check([
            ("step 0", lambda: tavrola.speaker_detection_handle_frame(gray, gray, 0, 0, width=4),
             ValueError, "step must be at least 1, got 0"),
            ("threshold beyond 32 bits", lambda: tavrola.speaker_detection_handle_frame(
                gray, gray, 2 ** 31, 1, width=4),
             ValueError, "threshold must be between -2147483648 and 2147483647"),
            ("negative channels", lambda: tavrola.speaker_detection_handle_frame(
                gray, gray, 0, 1, width=4, height=4, channels=-1),
             ValueError, "channels must be 0 or more, got -1"),
            ("tile outside", lambda: tavrola.regionCumulativeDistribution(gray, 0, 4, 0, 3,
                                                                          width=4),
             ValueError, "last_column must be inside the image, 0 to width - 1 = 3, got 4"),
            ("negative row", lambda: tavrola.regionCumulativeDistribution(gray, 0, 3, -1, 3,
                                                                          width=4),
             ValueError, "first_row must be inside the image"),
            ("no tiles", lambda: tavrola.adapthisteq(gray, 0.0, 0, 1, width=4),
             ValueError, "tiles_x must be at least 1, got 0"),
            ("default tiles on a small image", lambda: tavrola.adapthisteq(gray, width=4),
             ValueError, "tiles_x must be at most width (4), got 8"),
            ("threshold byte", lambda: tavrola.combine_results(gray, gray, 256, width=4),
             ValueError, "threshold must be between 0 and 255, got 256"),
            ("label count", lambda: tavrola.CC_AgeBoundaries(
                array.array("i", [0]), array.array("f", [0]), -1, width=1),
             ValueError, "label_count must be 0 or more, got -1"),
            ("size for scan lines", lambda: tavrola.get_cc_features(bytes(1), 0, 0, 1, 0, 0, 1.0),
             ValueError, "size must be at least 2, got 1"),
            ("negative lines", lambda: tavrola.compute_crossings_CPU(gray, -1, 2),
             ValueError, "horizontal_lines must be 0 or more, got -1"),
            ("negative offset", lambda: tavrola.compute_stats_CPU(gray, array.array("d", [0] * 9),
                                                                  -1),
             ValueError, "offset must be 0 or more, got -1"),
            ("grid side", lambda: tavrola.compute_2d_histogram_CPU(gray, 46341, 1.0),
             ValueError, "grid_size must be at most 46340"),
            ("no rings", lambda: tavrola.compute_shape_contexts_CPU(gray, 0, 4, 1, [(0, 0, 1)],
                                                                    width=4),
             ValueError, "distance_bins must be at least 1, got 0"),
            ("too many log rings", lambda: tavrola.compute_shape_contexts_CPU(
                gray, 151, 4, 0, [(0, 0, 1)], width=4),
             ValueError, "distance_bins must be at most 150 with logarithmic rings"),
            ("no sectors", lambda: tavrola.compute_shape_contexts_CPU(gray, 1, 0, 1, [(0, 0, 1)],
                                                                      width=4),
             ValueError, "angle_bins must be at least 1, got 0"),
            ("radius", lambda: tavrola.compute_shape_contexts_CPU(
                gray, 1, 1, 1, array.array("i", [0, 0, 1, 0, 0, 46341]), width=4),
             ValueError, "points[1].radius must be at most 46340"),
            ("NUL in text", lambda: tavrola.print_normalized_cc(gray, "a\0b", "#"),
             ValueError, "background_format must not contain a NUL"),
        ])

    def test_calls_at_the_limits_reach_the_library(self):
        # These pass every check: the 150-ring limit belongs to the
        # logarithmic mode only, and a single-channel (rows, columns, 1)
        # image is a gray image.
        for label, call in [
                ("linear rings", lambda: tavrola.compute_shape_contexts_CPU(
                    bytes(4), 151, 4, 1, [(0, 0, 1)], width=2)),
                ("(rows, columns, 1)", lambda: tavrola.adapthisteq(shaped(bytes(4), 2, 2, 1),
                                                                   0.0, 2, 2))]:
            with self.subTest(label):
                with self.assertRaisesRegex(AssertionError, "the library was called"):
                    call()

    @unittest.skipIf(numpy is None, "numpy is hidden or not installed")
    def test_bad_numpy_arrays(self):
        image = numpy.zeros((4, 4), dtype=numpy.uint8)
        frozen = numpy.zeros((4, 4), dtype=numpy.uint8)
        frozen.flags.writeable = False
        self.check([
            ("float64 image", lambda: tavrola.adapthisteq(image.astype(numpy.float64), 0.0, 1, 1),
             TypeError, "image must hold uint8 (unsigned 8-bit) elements, got elements of "
                        "format 'd' and size 8"),
            ("boolean mask", lambda: tavrola.compute_stats_CPU(image > 0),
             TypeError, "for a boolean mask pass mask.astype(numpy.uint8) * 255"),
            ("read-only output", lambda: tavrola.adapthisteq(image, 0.0, 1, 1, frozen),
             TypeError, "output is read-only"),
            ("column of an output", lambda: tavrola.adapthisteq(
                image, 0.0, 1, 1, out=numpy.zeros((4, 8), numpy.uint8)[:, ::2]),
             ValueError, "output must be C-contiguous"),
            ("byte-swapped labels", lambda: tavrola.CC_AgeBoundaries(
                numpy.zeros((2, 2), ">i4"), numpy.zeros((2, 2), numpy.float32), 1),
             TypeError, "labels must hold int32"),
            ("int64 points", lambda: tavrola.compute_shape_contexts_CPU(
                image, 1, 1, 1, numpy.zeros((1, 3), numpy.int64)),
             TypeError, "points must hold int32"),
            ("numpy float count", lambda: tavrola.adapthisteq(image, 0.0, numpy.float32(1), 1),
             TypeError, "tiles_x must be an integer"),
        ])


def source_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(\s*tavrola\s+VERSION\s+([0-9.]+)", cmake.read()).group(1)


class Loading(unittest.TestCase):
    """The search order, each library opened on its own first use, and what
    a missing or broken file says; each case runs a copy of the package's
    modules in a layout of its own, in a fresh interpreter."""

    FRAME_FILE, FEATURE_FILE = tavrola.library_files()
    MODULES = os.path.dirname(os.path.abspath(tavrola.__file__))

    def test_version_and_files_in_use(self):
        self.assertEqual(tavrola.__version__, source_version())
        files = tavrola.library_files()
        self.assertEqual([os.path.basename(f) for f in files],
                         ["tavrola_lib.so", "tavrola_features.so"])
        self.assertTrue(all(os.path.isabs(f) and os.path.exists(f) for f in files), files)

    def layout(self, kind):
        """(folder for PYTHONPATH, package folder, tree root) of a copy of the
        modules: "installed" has a _build.py naming the package's own folder
        (version 1.2.3), "source" sits in python/ of a checkout (9.8.7)."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        site = os.path.join(root, "site" if kind == "installed" else "python")
        package = os.path.join(site, "tavrola")
        os.makedirs(package)
        for name in os.listdir(self.MODULES):
            if name.endswith(".py") and name != "_build.py":
                shutil.copy(os.path.join(self.MODULES, name), package)
        # The compiled module, wherever this run found it, under its package name.
        shutil.copy(tavrola._native.__file__, os.path.join(
            package, "_native" + importlib.machinery.EXTENSION_SUFFIXES[0]))
        if kind == "installed":
            with open(os.path.join(package, "_build.py"), "w") as build:
                build.write("VERSION = '1.2.3'\nLIBRARY_DIR = '.'\n")
        else:
            with open(os.path.join(root, "CMakeLists.txt"), "w") as cmake:
                cmake.write("cmake_minimum_required(VERSION 3.25)\n"
                            "project(tavrola VERSION 9.8.7 LANGUAGES C CXX)\n")
        return site, package, root

    def put(self, folder, frame=True, features=True):
        os.makedirs(folder, exist_ok=True)
        for wanted, path in ((frame, self.FRAME_FILE), (features, self.FEATURE_FILE)):
            if wanted:
                shutil.copy(path, folder)
        return folder

    def probe(self, site, code, variable=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TAVROLA_LIBRARY_PATH", "LD_LIBRARY_PATH", "PYTHONPATH")}
        env["PYTHONPATH"] = site
        if variable:
            env["TAVROLA_LIBRARY_PATH"] = variable
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                              capture_output=True, text=True, cwd=site)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_search_order(self):
        show = "import tavrola; print(tavrola.__version__, *tavrola.library_files())"
        for label, kind, own, variable, build, expected in [
                ("the package's own copy before the variable", "installed", True, True, False,
                 "own"),
                ("the variable when the package has no copy", "installed", False, True, False,
                 "variable"),
                ("the variable before the source tree's build", "source", False, True, True,
                 "variable"),
                ("the source tree's build folder", "source", False, False, True, "build")]:
            with self.subTest(label):
                site, package, root = self.layout(kind)
                folders = {"own": package, "variable": os.path.join(root, "elsewhere"),
                           "build": os.path.join(root, "build", "default", "lib")}
                for name, wanted in (("own", own), ("variable", variable), ("build", build)):
                    if wanted:
                        self.put(folders[name])
                version, frame, features = self.probe(
                    site, show, folders["variable"] if variable else None).split()
                self.assertEqual(version, "1.2.3" if kind == "installed" else "9.8.7")
                self.assertEqual((os.path.dirname(frame), os.path.dirname(features)),
                                 (folders[expected], folders[expected]))

    def test_each_library_is_opened_on_its_first_use(self):
        system = [d for d in ("/lib", "/usr/lib", "/usr/local/lib", "/usr/lib/x86_64-linux-gnu")
                  if os.path.exists(os.path.join(d, "tavrola_lib.so"))]
        if system:
            self.skipTest("a system copy of tavrola_lib.so would be found: %s" % system)
        site, package, _ = self.layout("installed")
        self.put(package, frame=False)
        message = self.probe(site, """
            import tavrola
            state = tavrola._loader.State
            assert state.frame is None and state.features is None
            tavrola.compute_stats_CPU(bytes([255, 0, 0, 0]))
            assert state.frame is None and state.features is not None
            try:
                tavrola.combine_results(bytes(1), bytes(1), 1, width=1)
            except tavrola.LibraryError as error:
                print(error)
            """)
        for part in ["tavrola_lib.so was not found. Searched, in order:",
                     "  - %s (the package's own copy): no such file" % package,
                     "  - TAVROLA_LIBRARY_PATH: not set",
                     "  - the dynamic loader's search (LD_LIBRARY_PATH, /lib, /usr/lib): not found",
                     "  - /usr/local/lib (system folder): no such file",
                     "Point at it with TAVROLA_LIBRARY_PATH=FOLDER in the environment, or call "
                     "tavrola.load(FOLDER)"]:
            self.assertIn(part, message)

    def test_a_broken_file_stops_the_search(self):
        for label, content, expected in [
                ("not a library", b"not an ELF file", "but cannot be opened: "),
                ("another library under the name", self.FEATURE_FILE,
                 "does not export speaker_detection_handle_frame")]:
            with self.subTest(label):
                site, package, root = self.layout("installed")
                self.put(package, frame=False)
                if isinstance(content, bytes):
                    with open(os.path.join(package, "tavrola_lib.so"), "wb") as broken:
                        broken.write(content)
                else:
                    shutil.copy(content, os.path.join(package, "tavrola_lib.so"))
                # A good copy further down the order must not be taken instead.
                good = self.put(os.path.join(root, "good"))
                message = self.probe(site, """
                    import tavrola
                    try:
                        tavrola.library_files()
                    except tavrola.LibraryError as error:
                        print(error)
                    """, good)
                self.assertIn("tavrola_lib.so", message)
                self.assertIn(os.path.join(package, "tavrola_lib.so"), message)
                self.assertIn(expected, message)
                self.assertIn("TAVROLA_LIBRARY_PATH=FOLDER", message)

    def test_load_from_a_folder_that_lacks_the_files(self):
        missing = os.path.join(HERE, "no-such-folder")
        with self.assertRaises(tavrola.LibraryError) as raised:
            tavrola.load(missing)
        self.assertIn("tavrola_lib.so was not found. Searched, in order:\n  - %s (the folder given "
                      "to tavrola.load): no such file" % missing, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
