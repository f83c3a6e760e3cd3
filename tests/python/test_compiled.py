"""Tests of what the compiled module adds to the binding: stacks of
components in one call, shape contexts of many components, the fast path
taking the everyday calls, and the package's types (checked with mypy on
tests/python/typed_host.py). Run as test_tavrola.py is, against the
installed package or the source tree."""

import inspect
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

if os.environ.get("TAVROLA_TEST_WITHOUT_NUMPY"):
    sys.modules["numpy"] = None

import tavrola  # noqa: E402
from tavrola import _python  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

HERE = os.path.dirname(os.path.abspath(__file__))
tavrola.load(os.path.dirname(tavrola.library_files().frame))


def values(result):
    """A result as a flat list of Python numbers, whatever type it came as."""
    if numpy is not None and isinstance(result, numpy.ndarray):
        return result.ravel().tolist()
    return list(result)


# (name, arguments after the image, block length) of every routine that takes stacks.
STACK_ROUTINES = [
    ("get_cc_features", (1, 1, 3, 2, 4, 2.0), 1 + 5 + 15 + 16),
    ("compute_stats_CPU", (), 5),
    ("compute_crossings_CPU_direction", (3, 0), 9),
    ("compute_crossings_CPU", (2, 3), 15),
    ("compute_2d_histogram_CPU", (3, 1.5), 9),
]


@unittest.skipIf(numpy is None, "numpy is hidden or not installed")
class Stacks(unittest.TestCase):
    """A stack of components, (n, size, size), in one call gives row by row
    what n single calls give."""

    def setUp(self):
        rng = numpy.random.default_rng(11)
        self.stack = rng.choice(numpy.array([0, 100, 129, 255], numpy.uint8), (6, 13, 13))
        self.stack[2] = 0  # no ink: the NaN rows must match too

    def single_rows(self, name, args, stack):
        call = getattr(tavrola, name)
        return [call(image, *args).tobytes() for image in stack]

    def test_rows_equal_single_calls(self):
        strided = numpy.zeros((6, 13, 26), numpy.uint8)[:, :, ::2]
        strided[...] = self.stack
        for name, args, length in STACK_ROUTINES:
            for label, stack in (("contiguous", self.stack), ("strided", strided)):
                with self.subTest(name, stack=label):
                    result = getattr(tavrola, name)(stack, *args)
                    self.assertEqual((result.shape, result.dtype), ((6, length), numpy.float64))
                    self.assertEqual([row.tobytes() for row in result],
                                     self.single_rows(name, args, self.stack))

    def test_output_rows_filled_from_the_offset(self):
        for name, args, length in STACK_ROUTINES:
            with self.subTest(name):
                offset = 0 if name == "get_cc_features" else 3
                out = numpy.full((6, offset + length + 2), -7.0)
                extra = {} if name == "get_cc_features" else {"offset": offset}
                self.assertIs(getattr(tavrola, name)(self.stack, *args, out=out, **extra), out)
                expected = self.single_rows(name, args, self.stack)
                first = 1 if name == "get_cc_features" else 0  # slot 0 stays the caller's
                for row, single in zip(out, expected):
                    self.assertEqual(row[offset + first:offset + length].tobytes(),
                                     single[8 * first:])
                    self.assertTrue((row[:offset + first] == -7).all())
                    self.assertTrue((row[offset + length:] == -7).all())

    def test_edges_of_the_stack_form(self):
        empty = tavrola.get_cc_features(numpy.zeros((0, 8, 8), numpy.uint8), 1, 1, 1, 1, 1, 1.0)
        self.assertEqual(empty.shape, (0, 13))
        # (size, size, 1) stays one component; (n, 1, 1) is a stack of 1x1 images.
        self.assertEqual(tavrola.compute_stats_CPU(numpy.full((5, 5, 1), 255, numpy.uint8)).shape,
                         (5,))
        self.assertEqual(tavrola.compute_stats_CPU(numpy.full((4, 1, 1), 255, numpy.uint8)).shape,
                         (4, 5))
        for label, call, error, message in [
                ("flat output", lambda: tavrola.compute_stats_CPU(self.stack, numpy.zeros(30)),
                 ValueError, "features must have shape (6, M) with M at least 5"),
                ("too few rows", lambda: tavrola.compute_stats_CPU(self.stack,
                                                                  out=numpy.zeros((5, 5))),
                 ValueError, "features must have shape (6, M)"),
                ("narrow rows", lambda: tavrola.compute_stats_CPU(self.stack, numpy.zeros((6, 6)),
                                                                  2),
                 ValueError, "with M at least 7"),
                ("rectangular components", lambda: tavrola.compute_stats_CPU(
                    numpy.zeros((2, 3, 4), numpy.uint8)),
                 ValueError, "or a stack of them of shape (n, size, size), got shape (2, 3, 4)"),
                ("size against the stack", lambda: tavrola.compute_stats_CPU(self.stack, size=12),
                 ValueError, "size is 12, but image has shape (6, 13, 13)"),
                ("small components for scan lines", lambda: tavrola.compute_crossings_CPU(
                    numpy.zeros((3, 1, 1), numpy.uint8), 1, 0),
                 ValueError, "size must be at least 2, got 1")]:
            with self.subTest(label):
                with self.assertRaises(error) as raised:
                    call()
                self.assertIn(message, str(raised.exception))


@unittest.skipIf(numpy is None, "numpy is hidden or not installed")
class ShapeContextsOfManyComponents(unittest.TestCase):
    def test_one_call_on_a_padded_strip_equals_one_call_per_component(self):
        # The recipe of docs/python.md: components one under another, each
        # followed by `radius` rows of background, the points moved down by
        # the rows before their component.
        rng = numpy.random.default_rng(4)
        n, size, radius = 5, 12, 6
        stack = rng.choice(numpy.array([0, 255], numpy.uint8), (n, size, size), p=[0.3, 0.7])
        points = [rng.integers(0, size, (k, 2)) for k in (3, 1, 4, 2, 3)]
        single = [tavrola.compute_shape_contexts_CPU(
            image, 5, 12, 0, numpy.column_stack([p, numpy.full(len(p), radius)]).astype(
                numpy.int32)) for image, p in zip(stack, points)]
        strip = numpy.pad(stack, ((0, 0), (0, radius), (0, 0)), constant_values=255)
        strip = strip.reshape(n * (size + radius), size)
        moved = numpy.concatenate([p + [0, i * (size + radius)] for i, p in enumerate(points)])
        everything = tavrola.compute_shape_contexts_CPU(
            strip, 5, 12, 0, numpy.column_stack([moved, numpy.full(len(moved), radius)]).astype(
                numpy.int32))
        parts = numpy.split(everything, numpy.cumsum([len(p) for p in points])[:-1])
        self.assertEqual([p.tobytes() for p in parts], [s.tobytes() for s in single])


class StacksWithoutNumpy(unittest.TestCase):
    def test_buffer_stack(self):
        images = bytes([0, 255, 255, 0, 255, 255, 255, 255])
        stack = memoryview(images).cast("B", (2, 2, 2))
        rows = tavrola.compute_stats_CPU(stack)
        singles = [values(tavrola.compute_stats_CPU(images[i * 4:(i + 1) * 4])) for i in range(2)]
        self.assertEqual([values(row) for row in rows], singles)


class Types(unittest.TestCase):
    """The package's types (__init__.pyi, py.typed) as an editor or a type
    checker sees them: mypy accepts the typed host tests/python/typed_host.py
    and refuses calls of the wrong types."""

    def mypy(self, *arguments):
        try:
            import mypy  # noqa: F401
        except ImportError:
            self.skipTest("mypy is not installed (Debian: python3-mypy)")
        if numpy is None:
            self.skipTest("the types name numpy's arrays")
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(tavrola.__file__)))
        env = dict(os.environ)
        # An installed package is found through the interpreter's own paths.
        if not package_parent.startswith(sys.prefix + os.sep):
            env["MYPYPATH"] = package_parent
        cache = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, cache)
        return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                               "--cache-dir", cache, *arguments],
                              capture_output=True, text=True, env=env, cwd=cache)

    def test_typed_host_checks_and_runs(self):
        host = os.path.join(HERE, "typed_host.py")
        checked = self.mypy(host)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        ran = subprocess.run([sys.executable, host], capture_output=True, text=True)
        self.assertEqual(ran.returncode, 0, ran.stderr)

    def test_wrong_calls_are_flagged(self):
        checked = self.mypy("-c", textwrap.dedent("""
            import numpy, tavrola
            image = numpy.zeros((4, 4), numpy.uint8)
            tavrola.get_cc_features("text", 1, 1, 3, 3, 4, 2.0)
            tavrola.adapthisteq(image, 0.01, "8")
            labels: numpy.typing.NDArray[numpy.int32] = tavrola.compute_stats_CPU(image)
            """))
        self.assertEqual(len(re.findall(r"<string>:\d+: error", checked.stdout)), 3,
                         checked.stdout)

    def test_help_states_the_stack_form(self):
        for name, _, _ in STACK_ROUTINES:
            with self.subTest(name):
                self.assertIn("(n, size, size)", getattr(tavrola, name).__doc__)
        # help() and editors read the compiled functions' signatures too.
        self.assertEqual(str(inspect.signature(tavrola.get_cc_features)),
                         "(image, skip_first_slot, use_stats, horizontal_lines, vertical_lines, "
                         "grid_size, grid_scale, features=None, *, out=None, size=None)")



@unittest.skipIf(numpy is None, "numpy is hidden or not installed")
class FastPath(unittest.TestCase):
    """The everyday calls of a numpy host never reach the checked Python
    path: that path costs microseconds, so a call sent there by mistake
    would be correct and slow."""

    def test_everyday_calls_stay_compiled(self):
        taken = []

        def counting(function):
            def counted(*args, **kwargs):
                taken.append(function.__name__)
                return function(*args, **kwargs)
            return counted
        setup = (tavrola._open_for_native, tuple(counting(f) for f in _python.FALLBACKS),
                 numpy, tavrola.Motion, tavrola.Boundaries)
        tavrola._native._setup(*setup)
        self.addCleanup(tavrola._native._setup, tavrola._open_for_native, _python.FALLBACKS,
                        numpy, tavrola.Motion, tavrola.Boundaries)
        gray = numpy.zeros((64, 64), numpy.uint8)
        cc = numpy.zeros((32, 32), numpy.uint8)
        stack = numpy.zeros((4, 32, 32), numpy.uint8)
        vector = numpy.zeros(40)
        labels = numpy.zeros((64, 64), numpy.int32)
        ages = numpy.zeros((64, 64), numpy.float32)
        points = numpy.array([[16, 16, 8]], numpy.int32)
        calls = [
            lambda: tavrola.get_cc_features(cc, 1, 1, 3, 3, 4, 2.0, vector),
            lambda: tavrola.get_cc_features(cc, 1, 1, 3, 3, 4, 2.0),
            lambda: tavrola.get_cc_features(stack, True, True, 3, 3, 4, 2, out=numpy.zeros((4, 40))),
            lambda: tavrola.compute_stats_CPU(cc, vector, offset=1),
            lambda: tavrola.compute_crossings_CPU_direction(cc, 3, 1, vector),
            lambda: tavrola.compute_crossings_CPU(stack, numpy.int32(3), 3),
            lambda: tavrola.compute_2d_histogram_CPU(cc, 4, numpy.float64(2.0), out=vector),
            lambda: tavrola.compute_shape_contexts_CPU(cc, 5, 12, 0, points),
            lambda: tavrola.compute_shape_contexts_CPU(cc, 5, 12, 0, [(16, 16, 8), (3, 4, 2)]),
            lambda: tavrola.combine_results(gray, gray, 100, gray),
            lambda: tavrola.adapthisteq(gray, 0.01, 8, 8),
            lambda: tavrola.adapthisteq(gray[:, :, None], out=numpy.empty_like(gray)),
            lambda: tavrola.regionCumulativeDistribution(gray, 0, 63, 0, 63, 0.01),
            lambda: tavrola.speaker_detection_handle_frame(gray, gray, 40, step=2),
            lambda: tavrola.CC_AgeBoundaries(labels, ages, 16),
            lambda: tavrola.CC_AgeBoundaries(labels, ages, 16,
                                             [numpy.zeros(16, numpy.int32)] * 5
                                             + [numpy.zeros(16, numpy.float32)]),
        ]
        for call in calls:
            call()
        self.assertEqual(taken, [])
        # and the others do reach it
        tavrola.compute_stats_CPU(bytes(cc), size=32)
        tavrola.adapthisteq(gray[:, ::2])
        self.assertEqual(taken, ["compute_stats_CPU", "adapthisteq"])


if __name__ == "__main__":
    unittest.main()
