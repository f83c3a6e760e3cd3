"""The checked Python implementation of every public function.

The compiled module (tavrola._native) takes each call on its fast path
when the arguments are what the libraries take as they stand; every other
call comes here unchanged: this code checks each argument, raises the
TypeError or ValueError that names the argument, what was expected and
what was given, or normalises what it may (copies of strided inputs,
shapes from width= and height=, points from sequences) and calls the
library through the compiled raw_* entries. The public functions and
their documentation are those of the tavrola package.
"""

import array
from collections import namedtuple

from . import _checks as _c
from ._loader import native as _native
from ._loader import ShapeContextPoint
from ._checks import FLOAT32, FLOAT64, INT32, INT32_MAX, INT32_MIN, UINT8

# Radii and grid sides are squared in 32-bit signed arithmetic.
MAX_SQUARED_SIDE = 46340
# Above this many rings the logarithmic threshold underflows in 32 bits.
MAX_LOG_DISTANCE_BINS = 150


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


# --------------------------------------------------------------------------
# Frame library


def speaker_detection_handle_frame(frame_a, frame_b, threshold, step=1, *,
                                   width=None, height=None, channels=None):
    """Checked path of tavrola.speaker_detection_handle_frame."""
    f = "speaker_detection_handle_frame"
    a = _c.read(f, "frame_a", frame_a, UINT8)
    b = _c.read(f, "frame_b", frame_b, UINT8)
    width, height, channels = _c.frame_shape(f, "frame_a", a, width, height, channels)
    _c.same_shape(f, "frame_b", b, "frame_a", width, height, channels)
    threshold = _c.integer(f, "threshold", threshold)
    step = _c.integer(f, "step", step, 1, INT32_MAX, "at least 1")
    box, centre, spread = (_c.allocate(FLOAT64, (n,)) for n in (4, 2, 2))
    changed = _native.raw_motion(a.memory(), b.memory(), width, height, channels, threshold,
                                 step, box, centre, spread)
    if changed < 0:
        raise MemoryError("%s: the library could not allocate its scratch memory" % f)
    if _c.numpy is None:
        box, centre, spread = tuple(box), tuple(centre), tuple(spread)
    return Motion(changed, box, centre, spread)


def regionCumulativeDistribution(image, first_column, last_column, first_row, last_row,
                                 clip_limit=0.0, distribution=None, *, out=None,
                                 width=None, height=None):
    """Checked path of tavrola.regionCumulativeDistribution."""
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
        allocated = target = _c.allocate(FLOAT64, (256,))
    else:
        out_buf = _c.write(f, "distribution", distribution, FLOAT64)
        _c.at_least(f, "distribution", out_buf, 256, "one entry per pixel value")
        target = out_buf.memory()
    _native.raw_tile(view.memory(), width, height, *bounds, clip_limit, target)
    return _c.result(allocated) if distribution is None else distribution


def _image_output(func, name, out, reference, width, height):
    """(object to return, pointer, whether allocated here) for an image
    output of the reference image's size."""
    if out is None:
        allocated = _c.allocate(UINT8, (height, width))
        return allocated, allocated, True
    buf = _c.write(func, name, out, UINT8)
    _c.same_shape(func, name, buf, reference, width, height)
    return out, buf.memory(), False


def adapthisteq(image, clip_limit=0.01, tiles_x=8, tiles_y=8, output=None, *, out=None,
                width=None, height=None):
    """Checked path of tavrola.adapthisteq."""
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
    if _native.raw_clahe(view.memory(), width, height, clip_limit, tiles_x, tiles_y,
                         target) < 0:
        raise MemoryError("%s: the library could not allocate its tile mappings" % f)
    return _c.result(returned) if allocated else returned


def combine_results(first_image, second_image, threshold, result=None, *, out=None,
                    width=None, height=None):
    """Checked path of tavrola.combine_results."""
    f = "combine_results"
    first = _c.read(f, "first_image", first_image, UINT8)
    second = _c.read(f, "second_image", second_image, UINT8)
    width, height = _c.gray_shape(f, "first_image", first, width, height)
    _c.same_shape(f, "second_image", second, "first_image", width, height)
    threshold = _c.integer(f, "threshold", threshold, 0, 255, "between 0 and 255")
    result = _c.one_output(f, "result", result, out)
    returned, target, allocated = _image_output(f, "result", result, "first_image", width, height)
    _native.raw_combine(first.memory(), second.memory(), width, height, threshold, target)
    return _c.result(returned) if allocated else returned


def CC_AgeBoundaries(labels, ages, label_count, out=None, *, width=None, height=None):
    """Checked path of tavrola.CC_AgeBoundaries."""
    f = "CC_AgeBoundaries"
    label_buf = _c.read(f, "labels", labels, INT32)
    age_buf = _c.read(f, "ages", ages, FLOAT32)
    width, height = _c.gray_shape(f, "labels", label_buf, width, height, "label image")
    _c.same_shape(f, "ages", age_buf, "labels", width, height)
    label_count = _c.integer(f, "label_count", label_count, 0, INT32_MAX, "0 or more")
    kinds = [INT32] * 5 + [FLOAT32]
    if out is None:
        arrays = pointers = [_c.allocate(kind, (label_count,)) for kind in kinds]
    else:
        if len(out) != 6:
            raise ValueError("%s: out must hold six buffers (%s), got %d"
                             % (f, ", ".join(Boundaries._fields), len(out)))
        pointers = []
        for field, kind, buffer in zip(Boundaries._fields, kinds, out):
            name = "out.%s" % field
            buf = _c.write(f, name, buffer, kind)
            _c.at_least(f, name, buf, label_count, "one entry per label")
            pointers.append(buf.memory())
    _native.raw_boundaries(label_buf.memory(), age_buf.memory(), width, height, label_count,
                           *pointers)
    if out is None:
        return Boundaries(*[_c.result(a) for a in arrays])
    return Boundaries(*out)


# --------------------------------------------------------------------------
# Feature library


class _Fresh:
    """An output the binding allocated, to be handed back as a result."""
    __slots__ = ("allocated", "rows")

    def __init__(self, allocated, rows=None):
        self.allocated = allocated
        self.rows = rows


def _block_result(returned):
    if not isinstance(returned, _Fresh):
        return returned
    result = _c.result(returned.allocated)
    if returned.rows is not None and isinstance(result, list):
        # Without numpy a stack's block comes back as one list per component.
        width = len(result) // returned.rows if returned.rows else 0
        result = [result[i * width:(i + 1) * width] for i in range(returned.rows)]
    return result


def _offset(func, offset, length):
    offset = _c.integer(func, "offset", offset, 0, INT32_MAX, "0 or more")
    if offset + length > INT32_MAX:
        raise ValueError("%s: offset %d + block length %d passes 2**31 - 1"
                         % (func, offset, length))
    return offset


def _feature_block(func, features, out, offset, length, count):
    """(object to return, memory, offset to pass, row stride) for a block of
    `length` values written from `offset`, in one vector (count None) or in
    each row of a (count, M) matrix; a block the binding allocates holds
    just those values."""
    offset = _offset(func, offset, length)
    if features is None:
        shape = (length,) if count is None else (count, length)
        allocated = _c.allocate(FLOAT64, shape, zero=True)
        return _Fresh(allocated, count), allocated, 0, length
    buf = _c.write(func, "features", features, FLOAT64)
    if count is None:
        _c.at_least(func, "features", buf, offset + length,
                    "offset %d + block length %d" % (offset, length))
        return features, buf.memory(), offset, 0
    if buf.ndim != 2 or buf.shape[0] != count or buf.shape[1] < offset + length:
        raise ValueError("%s: features must have shape (%d, M) with M at least %d (one row per "
                         "component of the stack, offset %d + block length %d), got %s"
                         % (func, count, offset + length, offset, length, buf.shape))
    return features, buf.memory(), offset, buf.shape[1]


def _component(func, image, size, minimum=1):
    """(checked buffer, size, count): count is None for one component, the
    number of components for an (n, size, size) stack."""
    buf = _c.read(func, "image", image, UINT8)
    if _c.is_stack(buf):
        return buf, _c.stack_size(func, "image", buf, size, minimum), buf.shape[0]
    return buf, _c.component_size(func, "image", buf, size, minimum), None


_STATS, _DIRECTION, _CROSSINGS, _GRID, _FEATURES = 5, 6, 7, 8, 9  # the module's F_* order


def _blocks(func, routine, image, size, minimum, features, out, offset, length, a=0, b=0, c=0,
            d=0, e=0, scale=0.0):
    buf, size, count = _component(func, image, size, minimum)
    features = _c.one_output(func, "features", features, out)
    returned, target, offset, stride = _feature_block(func, features, out, offset, length, count)
    _native.raw_blocks(routine, buf.memory(), 1 if count is None else count, size, target,
                       stride, offset, a, b, c, d, e, scale)
    return _block_result(returned)


def compute_stats_CPU(image, features=None, offset=0, *, out=None, size=None):
    f = "compute_stats_CPU"
    return _blocks(f, _STATS, image, size, 1, features, out, offset, 5)


def compute_crossings_CPU_direction(image, lines, horizontal, features=None, offset=0, *,
                                    out=None, size=None):
    f = "compute_crossings_CPU_direction"
    lines = _c.integer(f, "lines", lines, INT32_MIN, INT32_MAX // 3,
                       "at most %d" % (INT32_MAX // 3))
    horizontal = _c.integer(f, "horizontal", horizontal)
    return _blocks(f, _DIRECTION, image, size, 2 if lines > 0 else 1, features, out, offset,
                   3 * max(lines, 0), lines, horizontal)


def compute_crossings_CPU(image, horizontal_lines, vertical_lines, features=None, offset=0, *,
                          out=None, size=None):
    f = "compute_crossings_CPU"
    h = _c.integer(f, "horizontal_lines", horizontal_lines, 0, INT32_MAX // 6, "0 or more")
    v = _c.integer(f, "vertical_lines", vertical_lines, 0, INT32_MAX // 6, "0 or more")
    return _blocks(f, _CROSSINGS, image, size, 2 if h + v > 0 else 1, features, out, offset,
                   3 * (h + v), h, v)


def compute_2d_histogram_CPU(image, grid_size, grid_scale, features=None, offset=0, *,
                             out=None, size=None):
    f = "compute_2d_histogram_CPU"
    grid_size = _c.integer(f, "grid_size", grid_size, INT32_MIN, MAX_SQUARED_SIDE,
                           "at most %d" % MAX_SQUARED_SIDE)
    grid_scale = _c.real(f, "grid_scale", grid_scale)
    return _blocks(f, _GRID, image, size, 1, features, out, offset, max(grid_size, 0) ** 2,
                   grid_size, scale=grid_scale)


def feature_vector_length(skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                          grid_size):
    """Number of slots get_cc_features fills for these parameters (slot 0
    included when skipped)."""
    return ((1 if skip_first_slot else 0) + (5 if use_stats else 0)
            + 3 * (horizontal_lines + vertical_lines) + max(grid_size, 0) ** 2)


def get_cc_features(image, skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                    grid_size, grid_scale, features=None, *, out=None, size=None):
    f = "get_cc_features"
    skip_first_slot = _c.integer(f, "skip_first_slot", skip_first_slot)
    use_stats = _c.integer(f, "use_stats", use_stats)
    h = _c.integer(f, "horizontal_lines", horizontal_lines, 0, INT32_MAX // 6, "0 or more")
    v = _c.integer(f, "vertical_lines", vertical_lines, 0, INT32_MAX // 6, "0 or more")
    grid_size = _c.integer(f, "grid_size", grid_size, INT32_MIN, MAX_SQUARED_SIDE,
                           "at most %d" % MAX_SQUARED_SIDE)
    grid_scale = _c.real(f, "grid_scale", grid_scale)
    length = feature_vector_length(skip_first_slot, use_stats, h, v, grid_size)
    return _blocks(f, _FEATURES, image, size, 2 if h + v > 0 else 1, features, out, 0, length,
                   skip_first_slot, use_stats, h, v, grid_size, grid_scale)


def _points(func, points):
    """(int32 memory of x, y, radius triples, count) from an int32 buffer of
    shape (n, 3) (or flat triples), or a sequence of (x, y, radius)."""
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
        records = array.array("i", buf.view.tobytes())
    else:
        try:
            triples = [(p.x, p.y, p.radius) if isinstance(p, ShapeContextPoint) else tuple(p)
                       for p in points]
        except TypeError:
            raise TypeError("%s: points must be an int32 array of shape (n, 3) or a sequence of "
                            "(x, y, radius), got %s" % (func, type(points).__name__)) from None
        records = array.array("i")
        for i, triple in enumerate(triples):
            if len(triple) != 3:
                raise ValueError("%s: points[%d] must be (x, y, radius), got %d values"
                                 % (func, i, len(triple)))
            records.extend(_c.integer(func, "points[%d].%s" % (i, n), value)
                           for n, value in zip(("x", "y", "radius"), triple))
    for i in range(len(records) // 3):
        radius = records[3 * i + 2]
        if radius > MAX_SQUARED_SIDE:
            raise ValueError("%s: points[%d].radius must be at most %d (its square must fit "
                             "in 32 bits), got %d" % (func, i, MAX_SQUARED_SIDE, radius))
    return records, len(records) // 3


def compute_shape_contexts_CPU(image, distance_bins, angle_bins, distance_mode, points,
                               histograms=None, *, out=None, width=None, height=None):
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
        allocated = target = _c.allocate(FLOAT32, (count, distance_bins, angle_bins), zero=True)
    else:
        out_buf = _c.write(f, "histograms", histograms, FLOAT32)
        if out_buf.ndim == 1:
            _c.at_least(f, "histograms", out_buf, cells, what)
        elif out_buf.shape != (count, distance_bins, angle_bins):
            raise ValueError("%s: histograms must have shape %s (%s), got %s"
                             % (f, (count, distance_bins, angle_bins), what, out_buf.shape))
        target = out_buf.memory()
    _native.raw_shape_contexts(buf.memory(), width, height, distance_bins, angle_bins,
                               distance_mode, records, count, target)
    return _c.result(allocated) if histograms is None else histograms


def dump_arguments(func, image, background_format, ink_format, size):
    """(image memory, size, background text, ink text) of print_normalized_cc."""
    buf = _c.read(func, "image", image, UINT8)
    size = _c.component_size(func, "image", buf, size, 0)
    return (buf.memory(), size, _c.text(func, "background_format", background_format),
            _c.text(func, "ink_format", ink_format))


# The order of the compiled module's F_* indices.
FALLBACKS = (speaker_detection_handle_frame, regionCumulativeDistribution, adapthisteq,
             combine_results, CC_AgeBoundaries, compute_stats_CPU,
             compute_crossings_CPU_direction, compute_crossings_CPU, compute_2d_histogram_CPU,
             get_cc_features, compute_shape_contexts_CPU)
