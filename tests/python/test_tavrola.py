"""Tests of the Python binding: results against exact known values and
against direct ctypes calls, and a clear error for every kind of bad input."""

import array
import ctypes
import math
import os
import random
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
if "TAVROLA_LIBRARY_PATH" not in os.environ:
    os.environ["TAVROLA_LIBRARY_PATH"] = os.path.join(HERE, "..", "..", "build", "default", "lib")

import tavrola  # noqa: E402

try:
    import numpy
except ImportError:  # the suite runs without numpy too
    numpy = None

FRAME, FEATURES = tavrola.load()


def f32(value):
    """The 32-bit float nearest to value, as a Python float."""
    return struct.unpack("f", struct.pack("f", value))[0]


def shaped(data, *shape):
    """A writable memoryview of `data` bytes with the given shape."""
    return memoryview(bytearray(data)).cast("B", shape)


def capture_stdout(call):
    """Runs call() and returns what it wrote to file descriptor 1."""
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 1)
        try:
            call()
        finally:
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
            (4, 2, 1, [(0, 0), (3, 1)], (2, (0, 3, 0, 1), (1.5, 0.5), (1.5, 0.5))),
            (5, 5, 2, [(2, 0), (4, 4)], (2, (2, 4, 0, 4), (3, 2), (1, 2))),
            (5, 5, 4, [(2, 2)], (0, (6, -1, 6, -1), (0, 0), (0, 0))),
        ]
        for width, height, step, changed, expected in cases:
            with self.subTest(width=width, height=height, step=step):
                a = bytes(width * height)
                b = bytearray(a)
                for x, y in changed:
                    b[x + width * y] = 40
                result = tavrola.speaker_detection_handle_frame(
                    a, b, 39, step, width=width, height=height)
                self.assertEqual(tuple(result), expected)
                self.assertIsInstance(result.box[0], float)

    def test_motion_reads_shape_and_channels_from_the_buffer(self):
        a = shaped(bytes(4 * 3 * 3), 3, 4, 3)
        b = shaped(bytes(4 * 3 * 3), 3, 4, 3)
        b[2, 1, 2] = 9  # last channel of column 1, row 2
        result = tavrola.speaker_detection_handle_frame(a, b, 8, 1)
        self.assertEqual(result.changed, 1)
        self.assertEqual(result.box, (1.0, 1.0, 2.0, 2.0))
        # A flat buffer with the height left out: it follows from the length.
        flat = tavrola.speaker_detection_handle_frame(bytes(a), bytes(b), 8, 1, width=4,
                                                      channels=3)
        self.assertEqual(flat, result)

    def test_tile_distribution(self):
        ramp = shaped(range(16), 4, 4)
        self.assertEqual(tavrola.regionCumulativeDistribution(ramp, 0, 3, 0, 3, 0.0),
                         [(v + 1) / 16 for v in range(16)] + [1.0] * 240)
        # Two pixels inside a larger image; the rest must not count and rows
        # are `width` apart.
        image = bytearray([77] * 12)
        image[1 + 4 * 1], image[1 + 4 * 2] = 10, 100
        out = array.array("d", [-1.0] * 256)
        returned = tavrola.regionCumulativeDistribution(image, 1, 1, 1, 2, 0.25, out, width=4)
        self.assertIs(returned, out)
        self.assertEqual(list(out), [0.25] * 10 + [0.5] * 90 + [0.75] * 156)
        empty = tavrola.regionCumulativeDistribution(ramp, 2, 1, 0, 3)
        self.assertTrue(all(math.isnan(v) for v in empty))

    def test_adapthisteq(self):
        self.assertEqual(tavrola.adapthisteq(bytes([0, 100, 50, 200]), 0.0, 2, 1,
                                             width=4, height=1), bytearray([128, 255, 128, 255]))
        image = bytearray([10, 100, 50, 200])
        self.assertIs(tavrola.adapthisteq(image, 0.25, 2, 1, image, width=4, height=1), image)
        self.assertEqual(image, bytearray([128, 191, 128, 191]))

    def test_adapthisteq_matches_the_c_call(self):
        rng = random.Random(7)
        width, height = 37, 23
        pixels = bytes(rng.randrange(256) for _ in range(width * height))
        ours = tavrola.adapthisteq(shaped(pixels, height, width), 0.01, 4, 3)
        theirs = (ctypes.c_uint8 * (width * height))()
        source = (ctypes.c_uint8 * len(pixels)).from_buffer_copy(pixels)
        self.assertEqual(FRAME.adapthisteq(source, width, height, 0.01, 4, 3, theirs), 0)
        self.assertEqual(ours, bytearray(theirs))

    def test_combine_results(self):
        first = bytearray([128, 129, 0, 0, 128, 0])
        second = bytes([9, 0, 10, 254, 0, 255])
        self.assertEqual(tavrola.combine_results(first, second, 10, width=3),
                         bytearray([255, 0, 0, 0, 255, 0]))
        self.assertEqual(tavrola.combine_results(first, second, 255, first, width=3), first)
        self.assertEqual(first, bytearray([255, 0, 255, 255, 255, 0]))

    def test_component_boundaries(self):
        labels = array.array("i", [1, 0, 2, 0,
                                   0, -4, 0, 0,
                                   0, 7, 1, 0])  # 7 is above label_count: skipped
        ages = array.array("f", [3.0, 9.0, 0.0, 9.0,
                                 9.0, 9.0, 9.0, 9.0,
                                 9.0, 1.0, 2.5, 9.0])
        result = tavrola.CC_AgeBoundaries(labels, ages, 3, width=4, height=3)
        self.assertEqual(result, tavrola.Boundaries(
            min_row=[0, 0, 3], max_row=[2, 0, 0], min_col=[0, 2, 4], max_col=[2, 2, 0],
            pixel_count=[2, 1, 0], min_age=[2.5, 0.0, -1.0]))
        out = [array.array("i", [5] * 4) for _ in range(5)] + [array.array("f", [5.0] * 4)]
        filled = tavrola.CC_AgeBoundaries(labels, ages, 3, out, width=4)
        self.assertIs(filled.min_age, out[5])
        self.assertEqual([list(a[:3]) for a in filled], [list(v) for v in result])
        self.assertEqual([a[3] for a in filled], [5, 5, 5, 5, 5, 5.0])

    def test_negative_age_counts_as_unset(self):
        labels = array.array("i", [1, 1, 1])
        ages = array.array("f", [3.0, -2.0, 7.0])
        self.assertEqual(tavrola.CC_AgeBoundaries(labels, ages, 1, width=3).min_age, [7.0])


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
        self.assertEqual(tavrola.get_cc_features(image, 7, -1, 3, 3, 4, 2.0), [0.0] + expected[1:40])

    def test_feature_blocks(self):
        ten = component(10, [(2, 5), (3, 5), (7, 5)])
        self.assertEqual(tavrola.compute_crossings_CPU_direction(ten, 1, 1),
                         [(2 / 10) * 6 - 3, (2 / 9) * 2 - 1, (7 / 9) * 2 - 1])
        self.assertEqual(tavrola.compute_crossings_CPU_direction(ten, 1, 0),
                         [-3.0, 1.1, -1.1])
        self.assertEqual(tavrola.compute_crossings_CPU(ten, 0, 2),
                         tavrola.compute_crossings_CPU_direction(ten, 2, 0))
        self.assertEqual(tavrola.compute_stats_CPU(component(5, [(3, 1)])),
                         [(3 - 2.5) / 2.5, (1 - 2.5) / 2.5, 0.0, 0.0, 0.0])
        corner = component(10, [(x, y) for x in range(4) for y in range(4)])
        self.assertEqual(tavrola.compute_2d_histogram_CPU(corner, 3, 3.0),
                         [1.5] + [-1.5] * 8)
        self.assertTrue(all(math.isnan(v) for v in tavrola.compute_2d_histogram_CPU(
            component(4), 2, 1.0)))

    def test_blocks_write_only_their_slots(self):
        image = component(8, [(1, 1), (2, 2), (6, 3)])
        guard = array.array("d", [-7.0] * 12)
        tavrola.compute_stats_CPU(image, guard, 4)
        self.assertEqual(list(guard[:4]) + list(guard[9:]), [-7.0] * 7)
        self.assertEqual(list(guard[4:9]), tavrola.compute_stats_CPU(image))

    def test_feature_routines_match_the_c_calls(self):
        rng = random.Random(3)
        size = 19
        pixels = bytes(rng.choice((0, 90, 200, 255)) for _ in range(size * size))
        image = (ctypes.c_uint8 * len(pixels)).from_buffer_copy(pixels)
        length = tavrola.feature_vector_length(0, 1, 4, 5, 3)
        theirs = (ctypes.c_double * length)()
        FEATURES.get_cc_features(image, size, 0, 1, 4, 5, 3, 0.5, theirs)
        ours = tavrola.get_cc_features(pixels, 0, 1, 4, 5, 3, 0.5)
        self.assertEqual([struct.pack("d", v) for v in ours],
                         [struct.pack("d", v) for v in theirs])

    def test_shape_contexts(self):
        zeros = shaped(bytes(9), 3, 3)
        fifth, third = f32(0.2), f32(1 / 3)
        block = [fifth, 0, 0, 0, fifth, fifth, fifth, fifth]
        self.assertEqual(tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 1, [(1, 1, 1)]), block)
        self.assertEqual(tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 7, [(1, 1, 1)]),
                         [f32(0.4), fifth, fifth, fifth, 0, 0, 0, 0])
        # Points as an int32 buffer; the first block is unchanged by the second.
        points = array.array("i", [1, 1, 1, 0, 0, 1])
        histograms = array.array("f", [0.0] * 16)
        tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 1, points, histograms)
        self.assertEqual(list(histograms), block + [third, 0, 0, 0, third, third, 0, 0])
        # A wide image: the disc at the right-hand end of the last row is cut
        # by the image's right and bottom edges.
        wide = shaped(bytes(8), 2, 4)
        self.assertEqual(tavrola.compute_shape_contexts_CPU(wide, 2, 4, 1, [(3, 1, 1)]),
                         [third, 0, 0, 0, 0, 0, third, third])
        # Radius 0 on a pixel of value 0: the 0/0 distance falls in the last ring.
        expected = [0.0] * 10
        expected[8] = 1.0
        self.assertEqual(tavrola.compute_shape_contexts_CPU(
            zeros, 5, 2, 0, [tavrola.ShapeContextPoint(2, 2, 0)]), expected)

    def test_component_dump(self):
        image = shaped([0, 200, 129, 128], 2, 2)
        self.assertEqual(capture_stdout(lambda: tavrola.print_normalized_cc(image, ".", "#")),
                         b"\n.#\n#.\n")
        self.assertEqual(capture_stdout(lambda: tavrola.print_normalized_cc(
            image, b"%%", "%d%s")), b"\n%%d%s\n%d%s%\n")
        self.assertEqual(capture_stdout(lambda: tavrola.print_normalized_cc(
            bytes(), "x", "y", size=0)), b"\n")


class BadInput(unittest.TestCase):
    """Every bad argument is refused before any library function runs."""

    class _Untouchable:
        def __getattr__(self, name):
            raise AssertionError("the library was called (%s) despite bad input" % name)

    def setUp(self):
        self._saved = (tavrola._Loaded.frame, tavrola._Loaded.features)
        tavrola._Loaded.frame = tavrola._Loaded.features = self._Untouchable()

    def tearDown(self):
        tavrola._Loaded.frame, tavrola._Loaded.features = self._saved

    def check(self, cases):
        for label, call, error, message in cases:
            with self.subTest(label):
                with self.assertRaises(error) as raised:
                    call()
                self.assertIn(message, str(raised.exception))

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
             TypeError, "points must be an int32 buffer"),
        ])

    def test_buffer_shorter_than_the_call_needs(self):
        self.check([
            ("second image", lambda: tavrola.combine_results(bytes(4), bytes(3), 9, width=2),
             ValueError, "second_image holds 3 elements, the call needs at least 4"),
            ("frame", lambda: tavrola.speaker_detection_handle_frame(
                bytes(24), bytes(23), 0, 1, width=4, height=2, channels=3),
             ValueError, "frame_b holds 23 elements, the call needs at least 24"),
            ("output", lambda: tavrola.adapthisteq(bytes(16), 0.0, 1, 1, bytearray(15), width=4),
             ValueError, "output holds 15 elements, the call needs at least 16"),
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
             ValueError, "width and height are needed for a 1-dimensional frame_a"),
            ("ragged rows", lambda: tavrola.combine_results(bytes(7), bytes(7), 0, width=2),
             ValueError, "first_image holds 7 elements, which is not a whole number of rows"),
            ("non-square component", lambda: tavrola.compute_stats_CPU(shaped(bytes(6), 2, 3)),
             ValueError, "image must be a square component image"),
            ("channels against shape", lambda: tavrola.speaker_detection_handle_frame(
                shaped(bytes(12), 2, 2, 3), shaped(bytes(12), 2, 2, 3), 0, 1, channels=2),
             ValueError, "channels is 2, but frame_a has 3 per pixel"),
        ])

    def test_non_contiguous_buffer(self):
        strided = memoryview(bytearray(32))[::2]
        self.check([
            ("input", lambda: tavrola.combine_results(strided, bytes(16), 9, width=4),
             ValueError, "first_image must be C-contiguous"),
            ("output", lambda: tavrola.combine_results(bytes(16), bytes(16), 9, strided, width=4),
             ValueError, "result must be C-contiguous"),
        ])

    def test_read_only_output(self):
        frozen = memoryview(array.array("d", [0] * 40)).toreadonly()
        self.check([
            ("bytes result", lambda: tavrola.combine_results(bytes(4), bytes(4), 9, bytes(4),
                                                             width=2),
             TypeError, "result is read-only, but the call writes into it"),
            ("features", lambda: tavrola.get_cc_features(bytes(1024), 1, 1, 3, 3, 4, 1.0, frozen),
             TypeError, "features is read-only"),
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
            ("too many tiles", lambda: tavrola.adapthisteq(gray, 0.0, 1, 5, width=4),
             ValueError, "tiles_y must be at most height (4), got 5"),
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

    def test_many_linear_rings_are_allowed(self):
        # The 150-ring limit belongs to the logarithmic mode only: this call
        # passes every check and reaches the library.
        with self.assertRaisesRegex(AssertionError, "the library was called"):
            tavrola.compute_shape_contexts_CPU(bytes(4), 151, 4, 1, [(0, 0, 1)], width=2)


class Loading(unittest.TestCase):
    def test_missing_folder_names_what_was_searched(self):
        with self.assertRaises(OSError) as raised:
            tavrola.load(os.path.join(HERE, "no-such-folder"))
        self.assertIn("cannot find tavrola_lib.so; looked in " + os.path.join(HERE, "no-such-folder"),
                      str(raised.exception))
        self.assertIn("TAVROLA_LIBRARY_PATH", str(raised.exception))


@unittest.skipIf(numpy is None, "numpy is not installed for this interpreter")
class NumpyArrays(unittest.TestCase):
    def test_results_with_numpy_arrays(self):
        rng = numpy.random.default_rng(11)
        image = rng.integers(0, 256, size=(20, 30), dtype=numpy.uint8)
        out = numpy.empty_like(image)
        self.assertIs(tavrola.adapthisteq(image, 0.02, 3, 2, out), out)
        self.assertEqual(out.tobytes(), bytes(tavrola.adapthisteq(image.tobytes(), 0.02, 3, 2,
                                                                  width=30)))

        frames = numpy.zeros((2, 6, 5, 3), dtype=numpy.uint8)
        frames[1, 4, 2, 1] = 200
        self.assertEqual(tavrola.speaker_detection_handle_frame(frames[0], frames[1], 10, 2),
                         (1, (2.0, 2.0, 4.0, 4.0), (2.0, 4.0), (0.0, 0.0)))

        labels = numpy.array([[1, 0], [0, 2]], dtype=numpy.int32)
        ages = numpy.array([[0.5, 9], [9, 4]], dtype=numpy.float32)
        out = [numpy.zeros(2, numpy.int32) for _ in range(5)] + [numpy.zeros(2, numpy.float32)]
        tavrola.CC_AgeBoundaries(labels, ages, 2, out)
        self.assertEqual([a.tolist() for a in out],
                         [[0, 1], [0, 1], [0, 1], [0, 1], [1, 1], [0.5, 4.0]])

        cc = numpy.full((32, 32), 255, dtype=numpy.uint8)
        vector = numpy.zeros(40)
        tavrola.get_cc_features(cc, 1, 1, 3, 3, 4, 1.0, vector)
        self.assertEqual(vector[24:].tolist(), [-0.4375] * 16)

        zeros = numpy.zeros((3, 3), dtype=numpy.uint8)
        points = numpy.array([[1, 1, 1], [0, 0, 1]], dtype=numpy.int32)
        histograms = numpy.zeros((2, 2, 4), dtype=numpy.float32)
        tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 1, points, histograms)
        self.assertEqual(histograms.ravel().tolist(),
                         tavrola.compute_shape_contexts_CPU(zeros, 2, 4, 1, [(1, 1, 1), (0, 0, 1)]))

    def test_bad_numpy_arrays(self):
        image = numpy.zeros((4, 4), dtype=numpy.uint8)
        frozen = numpy.zeros((4, 4), dtype=numpy.uint8)
        frozen.flags.writeable = False
        cases = [
            ("float64 image", lambda: tavrola.adapthisteq(image.astype(numpy.float64), 0.0, 1, 1),
             TypeError, "image must hold uint8 (unsigned 8-bit) elements, got elements of "
                        "format 'd' and size 8"),
            ("transposed", lambda: tavrola.adapthisteq(numpy.zeros((4, 6), numpy.uint8).T,
                                                       0.0, 1, 1),
             ValueError, "image must be C-contiguous"),
            ("column slice", lambda: tavrola.compute_stats_CPU(numpy.zeros((4, 8), numpy.uint8)
                                                               [:, ::2]),
             ValueError, "image must be C-contiguous"),
            ("read-only output", lambda: tavrola.adapthisteq(image, 0.0, 1, 1, frozen),
             TypeError, "output is read-only"),
            ("byte-swapped labels", lambda: tavrola.CC_AgeBoundaries(
                numpy.zeros((2, 2), ">i4"), numpy.zeros((2, 2), numpy.float32), 1),
             TypeError, "labels must hold int32"),
            ("int64 points", lambda: tavrola.compute_shape_contexts_CPU(
                image, 1, 1, 1, numpy.zeros((1, 3), numpy.int64)),
             TypeError, "points must hold int32"),
            ("numpy float count", lambda: tavrola.adapthisteq(image, 0.0, numpy.float32(1), 1),
             TypeError, "tiles_x must be an integer"),
        ]
        for label, call, error, message in cases:
            with self.subTest(label):
                with self.assertRaises(error) as raised:
                    call()
                self.assertIn(message, str(raised.exception))

    def test_numpy_integers_are_accepted_as_counts(self):
        image = numpy.zeros((4, 4), dtype=numpy.uint8)
        self.assertEqual(len(tavrola.adapthisteq(image, 0.0, numpy.int64(2), numpy.int32(2))),
                         16)


if __name__ == "__main__":
    unittest.main()
