"""Property tests of the binding with Hypothesis: every public function is
fed arbitrary shapes, element types, strides, read-only and overlapping
buffers, sizes and counts at and past the headers' limits. Each call must
either raise TypeError or ValueError, or return what the checked Python
path returns for the same arguments (tavrola._python, which calls the
library through the compiled raw entries) and, for the component routines,
what the plain C call returns through ctypes.

scripts/test.sh runs this suite once more under AddressSanitizer (the
compiled module and both libraries built with it); TAVROLA_PROPERTY_EXAMPLES
sets the number of examples per function (default 120)."""

import array
import ctypes
import math
import os
import sys
import unittest

if os.environ.get("TAVROLA_TEST_WITHOUT_NUMPY"):
    sys.modules["numpy"] = None

import tavrola  # noqa: E402
from tavrola import _python  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

# Hypothesis looks numpy up in sys.modules, where the run without numpy
# leaves None: that run skips this suite (its buffers of the standard
# library are drawn here in the numpy run too).
try:
    if numpy is None:
        raise ImportError("numpy is hidden")
    from hypothesis import HealthCheck, assume, given, settings, strategies as st
except ImportError:
    given = None

EXAMPLES = int(os.environ.get("TAVROLA_PROPERTY_EXAMPLES", "120"))
FRAME, FEATURES = tavrola.load(os.path.dirname(tavrola.library_files().frame))

LIMITS = [-2 ** 31 - 1, -2 ** 31, -1, 0, 1, 2, 3, 4, 5, 8, 150, 151, 46340, 46341,
          2 ** 31 // 6, 2 ** 31 // 3 + 1, 2 ** 31 - 1, 2 ** 31]
DTYPES = ["uint8", "uint8", "uint8", "int32", "float32", "float64", "int8", "bool", ">i4",
          "int64", "uint32"]


def build_array(plan):
    """A buffer object from a drawn description; the same description
    always builds an equal, independent object."""
    kind, dtype, shape, layout, readonly, seed = plan
    if kind == "scalar":
        return seed
    if kind == "none":
        return None
    if kind == "text":
        return "x" * (seed % 5)
    count = 1
    for n in shape:
        count *= n
    if numpy is None or kind != "numpy":
        data = bytes((seed * 7 + i * 31) % 256 for i in range(count * 8))
        if kind == "bytes":
            return data[:count]
        if kind == "list":
            return list(data[:count])
        code = {"uint8": "B", "int32": "i", "float32": "f", "float64": "d"}.get(dtype, "b")
        items = array.array(code, data[:count * array.array(code).itemsize])
        if kind == "array":
            return items
        view = memoryview(items) if kind == "memoryview" else memoryview(bytearray(items))
        if kind == "memoryview" and len(shape) > 1 and view.nbytes:
            view = view.cast("B").cast(code, shape)
        return view.toreadonly() if readonly else view
    rng = numpy.random.default_rng(seed)
    big = list(shape)
    if layout == "strided" and big:
        big[-1] *= 2
    values = rng.integers(0, 256, big).astype(numpy.uint8)
    values[values % 3 == 0] = 0
    values[values % 5 == 0] = 255
    a = values.astype(dtype)
    if layout == "strided" and big:
        a = a[..., ::2]
    elif layout == "transposed" and a.ndim >= 2:
        a = numpy.ascontiguousarray(a.swapaxes(0, 1)).swapaxes(0, 1)
    elif layout == "fortran":
        a = numpy.asfortranarray(a)
    if readonly:
        a.flags.writeable = False
    return a


if given is not None:
    shapes = st.one_of(
        st.lists(st.integers(0, 6), min_size=0, max_size=4).map(tuple),
        st.sampled_from([(8, 8), (13, 13), (3, 13, 13), (4, 4, 1), (16, 16), (2, 2, 2),
                         (1, 1, 1), (5, 1, 1), (24,), (64,), (9, 9, 3), (1, 3), (3, 40)]))
    arrays = st.tuples(
        st.sampled_from(["numpy"] * 6 + ["bytes", "bytearray", "memoryview", "array", "list",
                                         "scalar", "none", "text"]),
        st.sampled_from(DTYPES), shapes,
        st.sampled_from(["c", "c", "strided", "transposed", "fortran"]), st.booleans(),
        st.integers(0, 2 ** 16))
    gray = st.tuples(st.just("numpy"), st.just("uint8"),
                     st.sampled_from([(8, 8), (13, 13), (16, 16), (5, 9), (12, 4, 1), (0, 4)]),
                     st.sampled_from(["c", "c", "strided"]), st.booleans(), st.integers(0, 999))
    # Mostly values a call takes, often the limits, sometimes what it must refuse.
    integers = st.one_of(st.integers(0, 5), st.integers(0, 5), st.integers(1, 4),
                         st.sampled_from(LIMITS), st.integers(-4, 12),
                         st.sampled_from([True, 2.0, None, "3", numpy.int32(3) if numpy else 3]))
    reals = st.one_of(st.floats(-3, 3), st.floats(allow_nan=True), st.integers(-3, 3),
                      st.sampled_from([None, "1", True]))
    images = st.one_of(gray, gray, arrays)
    # An output: a fresh buffer, or the first input itself ("alias").
    none = ("none",) + (None,) * 5
    outputs = st.one_of(st.just(none), st.just(none), arrays,
                        st.tuples(st.just("numpy"), st.just("float64"),
                                  st.sampled_from([(64,), (3, 40), (6, 64), (256,)]),
                                  st.just("c"), st.booleans(), st.just(0)),
                        st.just(("alias",) + (None,) * 5))
    sizes = st.one_of(st.none(), st.none(), st.none(), integers)
    points = st.one_of(
        st.lists(st.tuples(st.integers(-3, 20), st.integers(-3, 20),
                           st.sampled_from([-1, 0, 1, 3, 8, 46340, 46341])), max_size=4),
        st.lists(st.tuples(st.integers(-3, 20), st.integers(-3, 20), st.integers(0, 9)),
                 max_size=12).map(lambda p: numpy.array(p, numpy.int32).reshape(-1, 3)
                                  if numpy is not None else p),
        arrays)


# Counts this large can be valid and make the call allocate and fill gigabytes
# (a grid of 46340 x 46340 cells, 2**31 - 1 labels): such examples pass
# only with an output of their own, which the checks then find too small.
HUGE = 1000


def modest(values, out):
    """No valid count that would allocate gigabytes, unless an output is given."""
    if out is not None and out[0] not in ("none",):
        return True
    return not any(isinstance(v, int) and HUGE <= v < 2 ** 31 for v in values)


def built(plans):
    """Arguments from their descriptions; "alias" is the first argument."""
    out = []
    for plan in plans:
        if isinstance(plan, tuple) and plan and plan[0] == "alias":
            out.append(out[0])
        elif isinstance(plan, tuple) and len(plan) == 6 and isinstance(plan[0], str):
            out.append(build_array(plan))
        elif isinstance(plan, list) and plan and isinstance(plan[0], tuple) and len(plan[0]) == 6:
            out.append([out[0] if s[0] == "alias" else build_array(s) for s in plan])
        elif isinstance(plan, list):
            out.append(list(plan))
        else:
            out.append(plan)
    return out


def outcome(call):
    """("ok", result bytes) or ("error", type, message)."""
    try:
        result = call()
    except (TypeError, ValueError) as error:
        return ("error", type(error), str(error))
    return ("ok", flatten(result))


def flatten(result):
    if isinstance(result, tuple):
        return tuple(flatten(r) for r in result)
    if numpy is not None and isinstance(result, numpy.ndarray):
        return (result.shape, str(result.dtype), result.tobytes())
    if isinstance(result, memoryview):
        return bytes(result)
    if isinstance(result, (bytearray, bytes, array.array)):
        return bytes(result)
    if isinstance(result, list):
        return [flatten(r) for r in result]
    return result


class Properties(unittest.TestCase):
    def same_as_checked_path(self, name, plans, kwargs):
        """The compiled call and the checked Python call on equal, separately
        built arguments agree: same error and message, or same result and
        same bytes in every buffer passed in."""
        fast_args = built(plans)
        slow_args = built(plans)
        fast = outcome(lambda: getattr(tavrola, name)(*fast_args, **kwargs))
        slow = outcome(lambda: getattr(_python, name)(*slow_args, **kwargs))
        self.assertEqual(fast, slow)
        self.assertEqual([flatten(a) for a in fast_args], [flatten(a) for a in slow_args])
        return fast, fast_args

    if given is not None:
        common = settings(max_examples=EXAMPLES, deadline=None, database=None,
                          suppress_health_check=list(HealthCheck))

        @common
        @given(st.sampled_from([name for name, _, _ in [
            ("compute_stats_CPU", 0, 0), ("compute_crossings_CPU_direction", 2, 0),
            ("compute_crossings_CPU", 2, 0), ("compute_2d_histogram_CPU", 2, 0),
            ("get_cc_features", 6, 0)]]),
            st.one_of(images, st.tuples(st.just("numpy"), st.just("uint8"),
                                        st.sampled_from([(3, 13, 13), (0, 8, 8), (2, 4, 4)]),
                                        st.sampled_from(["c", "strided"]), st.booleans(),
                                        st.integers(0, 99))),
            st.lists(integers, max_size=6), reals, outputs, sizes, sizes)
        def test_feature_blocks(self, name, image, counts, scale, out, offset, size):
            arity = {"compute_stats_CPU": 0, "compute_crossings_CPU_direction": 2,
                     "compute_crossings_CPU": 2, "compute_2d_histogram_CPU": 2,
                     "get_cc_features": 6}[name]
            params = (counts + [1] * 6)[:arity]
            if name == "compute_2d_histogram_CPU":
                params[1] = scale
            elif name == "get_cc_features":
                params[5] = scale
            kwargs = {}
            if size is not None:
                kwargs["size"] = size
            if offset is not None and name != "get_cc_features":
                kwargs["offset"] = offset
            assume(modest(params, out))
            plans = [image] + params + [out]
            result, args = self.same_as_checked_path(name, plans, kwargs)
            if result[0] == "ok" and out[0] == "none" and name == "get_cc_features":
                self.matches_c_features(args[0], params, result[1])

        def matches_c_features(self, image, params, result):
            if numpy is None or not isinstance(image, numpy.ndarray):
                return
            shape, _, data = result
            if image.ndim == 1:  # a flat buffer holds exactly one square image
                side = math.isqrt(image.size)
                stack = image.reshape((1, side, side))
            elif image.ndim == 3 and image.shape[1] == image.shape[2] and \
                    not (image.shape[2] == 1 and image.shape[0] == image.shape[1]):
                stack = image.reshape((-1,) + image.shape[-2:])
            else:
                stack = image.reshape((1, image.shape[0], image.shape[0]))
            length = shape[-1]
            rows = []
            for component in stack:
                target = (ctypes.c_double * length)()
                c = numpy.ascontiguousarray(component)
                FEATURES.get_cc_features(c.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)),
                                         c.shape[0], *[int(p) for p in params[:5]],
                                         float(params[5]), target)
                rows.append(bytes(target)[8 if params[0] else 0:])
            width = length * 8
            ours = [data[i * width:(i + 1) * width][8 if params[0] else 0:]
                    for i in range(len(stack))]
            self.assertEqual(ours, rows)

        @common
        @given(images, st.lists(st.one_of(st.integers(1, 6), integers), min_size=3, max_size=3),
               points, st.one_of(st.just(none), st.just(none), arrays), sizes, sizes)
        def test_shape_contexts(self, image, bins, pts, out, width, height):
            kwargs = {k: v for k, v in (("width", width), ("height", height)) if v is not None}
            assume(modest(bins, out))
            self.same_as_checked_path("compute_shape_contexts_CPU", [image] + bins + [pts, out],
                                      kwargs)

        @common
        @given(st.sampled_from(["combine_results", "adapthisteq", "regionCumulativeDistribution",
                                "speaker_detection_handle_frame", "CC_AgeBoundaries"]),
               images, images, st.lists(integers, max_size=5), reals,
               st.one_of(st.just(none), arrays, gray, st.just(("alias",) + (None,) * 5)),
               sizes, sizes)
        def test_frame_routines(self, name, first, second, counts, real, out, width, height):
            kwargs = {k: v for k, v in (("width", width), ("height", height)) if v is not None}
            counts = counts + [1] * 5
            assume(modest(counts[:1], out) or name != "CC_AgeBoundaries")
            if name == "combine_results":
                plans = [first, second, counts[0], out]
            elif name == "adapthisteq":
                plans = [first, real, counts[0], counts[1], out]
            elif name == "regionCumulativeDistribution":
                plans = [first] + counts[:4] + [real, out]
            elif name == "speaker_detection_handle_frame":
                plans = [first, second, counts[0], counts[1]]
            else:
                ages = second[:1] + ("float32",) + second[2:] if second[0] == "numpy" else second
                plans = [first if first[0] != "numpy" else first[:1] + ("int32",) + first[2:],
                         ages, counts[0]]
                if out[0] != "none":
                    plans.append([out] * 6)
            self.same_as_checked_path(name, plans, kwargs)

        @common
        @given(images, st.one_of(st.text(max_size=3), st.binary(max_size=3), integers), sizes)
        def test_component_text(self, image, text, size):
            kwargs = {} if size is None else {"size": size}
            args = [build_array(image), text, "#"]
            try:
                tavrola.format_normalized_cc(*args, **kwargs)
            except (TypeError, ValueError):
                pass

    @unittest.skipIf(given is None, "Hypothesis is not installed (Debian: python3-hypothesis), "
                     "or numpy is hidden")
    def test_property_suite_available(self):
        pass


if __name__ == "__main__":
    unittest.main()
