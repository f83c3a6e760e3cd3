"""Per-call overhead of the Python package against the same call from C.

For every export on a small input (a 32x32 component, one shape-context
point, a 64x64 image) it times the call through tavrola and the same call
made from C on the same buffers (bench/python_overhead_timer.c, compiled
here with the system C compiler and called once per measurement, so one
call from C costs no Python at all), in one process, beside cv2 and numpy
calls as anchors. Each round takes the rows in a fresh random order and
times the two sides of a row back to back (in random order); the table
gives medians over the rounds, in microseconds per call, and the overhead
as the median of the rounds' differences, so drift between rounds on a
shared machine cancels.

It also times one get_cc_features call on a stack of 10,000 components of
32x32 against the C loop over them.

Usage (Debian's interpreter, whose numpy and python3-opencv it uses):
  PYTHONPATH=python TAVROLA_LIBRARY_PATH=build/default/lib \\
      /usr/bin/python3 bench/python_overhead.py [--rounds 7]
or against an installed package: /path/to/venv/bin/python bench/python_overhead.py
"""

import argparse
import ctypes
import os
import platform
import random
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import timeit

import numpy

import tavrola

try:
    import cv2
except ImportError:
    cv2 = None

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUDGET_US = 0.5
TARGET_SECONDS = 0.004  # length of one measurement


def build_timer(work):
    """The C timer as a shared object, built with the system compiler."""
    target = os.path.join(work, "python_overhead_timer.so")
    compiler = os.environ.get("CC") or sysconfig.get_config_var("CC").split()[0] or "cc"
    subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-std=gnu11",
                    "-I", os.path.join(ROOT, "frame_library"),
                    "-I", os.path.join(ROOT, "feature_library"),
                    os.path.join(HERE, "python_overhead_timer.c"), "-o", target], check=True)
    return ctypes.CDLL(target)


def address(function):
    return ctypes.c_void_p(ctypes.cast(function, ctypes.c_void_p).value)


def pointer(array):
    return ctypes.c_void_p(array.ctypes.data)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def inputs():
    rng = numpy.random.default_rng(20)
    cc = numpy.zeros((32, 32), numpy.uint8)
    cc[4:28, 6:12] = 255
    cc[10:14, 6:26] = 255
    cc[rng.random((32, 32)) < 0.05] = 255
    gray = rng.integers(0, 256, (64, 64), dtype=numpy.uint8)
    other = rng.integers(0, 256, (64, 64), dtype=numpy.uint8)
    labels = rng.integers(0, 17, (64, 64)).astype(numpy.int32)
    ages = rng.random((64, 64), dtype=numpy.float32)
    stack = numpy.repeat(cc[None], 10000, axis=0)
    stack[:, 0, :] = rng.integers(0, 2, (10000, 32), dtype=numpy.uint8) * 255
    return cc, gray, other, labels, ages, stack


def cases(timer, frame, features):
    """(label, Python statement, its globals, C timing function of n)."""
    cc, gray, other, labels, ages, _ = inputs()
    D = ctypes.c_double
    t = timer
    for name in ("time_features", "time_stats", "time_lines", "time_grid", "time_contexts",
                 "time_combine", "time_clahe", "time_tile", "time_motion", "time_boundaries",
                 "time_feature_stack"):
        getattr(t, name).restype = D
    length = tavrola.feature_vector_length(1, 1, 3, 3, 4)
    vec = numpy.zeros(length, numpy.float64)
    cvec = numpy.zeros(length, numpy.float64)
    point = numpy.array([[16, 16, 8]], numpy.int32)
    hist = numpy.zeros((1, 5, 12), numpy.float32)
    chist = numpy.zeros((1, 5, 12), numpy.float32)
    img_out = numpy.empty_like(gray)
    cimg_out = numpy.empty_like(gray)
    dist = numpy.empty(256, numpy.float64)
    cdist = numpy.empty(256, numpy.float64)
    box, centre, spread = (numpy.empty(k, numpy.float64) for k in (4, 2, 2))
    bounds = [numpy.empty(16, numpy.int32) for _ in range(5)] + [numpy.empty(16, numpy.float32)]
    cbounds = [numpy.empty_like(b) for b in bounds]
    small = numpy.ascontiguousarray(gray[:16, :16])
    small_out, csmall_out = numpy.empty_like(small), numpy.empty_like(small)
    g = dict(bounds=bounds, small=small, small_out=small_out, tavrola=tavrola, cc=cc, gray=gray, other=other, labels=labels, ages=ages, vec=vec,
             point=point, hist=hist, img_out=img_out, dist=dist, numpy=numpy, cv2=cv2)
    g["gf"] = tavrola.get_cc_features
    f = features
    rows = [
        ("get_cc_features 32x32, out=", "gf(cc, 1, 1, 3, 3, 4, 2.0, vec)",
         lambda n: t.time_features(address(f.get_cc_features), pointer(cc), 32, 1, 1, 3, 3, 4,
                                   D(2.0), pointer(cvec), ctypes.c_long(n))),
        ("get_cc_features 32x32, new array", "gf(cc, 1, 1, 3, 3, 4, 2.0)",
         lambda n: t.time_features(address(f.get_cc_features), pointer(cc), 32, 1, 1, 3, 3, 4,
                                   D(2.0), pointer(cvec), ctypes.c_long(n))),
        ("compute_stats_CPU 32x32, out=", "tavrola.compute_stats_CPU(cc, vec)",
         lambda n: t.time_stats(address(f.compute_stats_CPU), pointer(cc), 32, pointer(cvec),
                                ctypes.c_long(n))),
        ("compute_crossings_CPU_direction 32x32, 3 lines, out=",
         "tavrola.compute_crossings_CPU_direction(cc, 3, 1, vec)",
         lambda n: t.time_lines(address(f.compute_crossings_CPU_direction), pointer(cc), 32,
                                pointer(cvec), 3, 1, ctypes.c_long(n))),
        ("compute_crossings_CPU 32x32, 3+3 lines, out=",
         "tavrola.compute_crossings_CPU(cc, 3, 3, vec)",
         lambda n: t.time_lines(address(f.compute_crossings_CPU), pointer(cc), 32,
                                pointer(cvec), 3, 3, ctypes.c_long(n))),
        ("compute_2d_histogram_CPU 32x32, 4x4, out=",
         "tavrola.compute_2d_histogram_CPU(cc, 4, 2.0, vec)",
         lambda n: t.time_grid(address(f.compute_2d_histogram_CPU), pointer(cc), 32,
                               pointer(cvec), 4, D(2.0), ctypes.c_long(n))),
        ("compute_shape_contexts_CPU, 1 point r=8, out=",
         "tavrola.compute_shape_contexts_CPU(cc, 5, 12, 0, point, hist)",
         lambda n: t.time_contexts(address(f.compute_shape_contexts_CPU), pointer(cc), 32, 32, 5,
                                   12, 0, pointer(point), 1, pointer(chist), ctypes.c_long(n))),
        ("compute_shape_contexts_CPU, 1 point r=8, new array",
         "tavrola.compute_shape_contexts_CPU(cc, 5, 12, 0, point)",
         lambda n: t.time_contexts(address(f.compute_shape_contexts_CPU), pointer(cc), 32, 32, 5,
                                   12, 0, pointer(point), 1, pointer(chist), ctypes.c_long(n))),
        ("combine_results 64x64, out=", "tavrola.combine_results(gray, other, 100, img_out)",
         lambda n: t.time_combine(address(frame.combine_results), pointer(gray), pointer(other),
                                  64, 64, 100, pointer(cimg_out), ctypes.c_long(n))),
        ("combine_results 64x64, new array", "tavrola.combine_results(gray, other, 100)",
         lambda n: t.time_combine(address(frame.combine_results), pointer(gray), pointer(other),
                                  64, 64, 100, pointer(cimg_out), ctypes.c_long(n))),
        ("adapthisteq 64x64, 8x8 tiles, out=", "tavrola.adapthisteq(gray, 0.01, 8, 8, img_out)",
         lambda n: t.time_clahe(address(frame.adapthisteq), pointer(gray), 64, 64, D(0.01), 8, 8,
                                pointer(cimg_out), ctypes.c_long(n))),
        ("adapthisteq 16x16, 2x2 tiles, out=",
         "tavrola.adapthisteq(small, 0.01, 2, 2, small_out)",
         lambda n: t.time_clahe(address(frame.adapthisteq), pointer(small), 16, 16, D(0.01), 2, 2,
                                pointer(csmall_out), ctypes.c_long(n))),
        ("regionCumulativeDistribution 64x64 tile, out=",
         "tavrola.regionCumulativeDistribution(gray, 0, 63, 0, 63, 0.01, dist)",
         lambda n: t.time_tile(address(frame.regionCumulativeDistribution), pointer(gray), 64, 64,
                               0, 63, 0, 63, D(0.01), pointer(cdist), ctypes.c_long(n))),
        ("speaker_detection_handle_frame 64x64 (new arrays)",
         "tavrola.speaker_detection_handle_frame(gray, other, 40, 2)",
         lambda n: t.time_motion(address(frame.speaker_detection_handle_frame), pointer(gray),
                                 pointer(other), 64, 64, 1, 40, 2, pointer(box), pointer(centre),
                                 pointer(spread), ctypes.c_long(n))),
        ("CC_AgeBoundaries 64x64, 16 labels, out=",
         "tavrola.CC_AgeBoundaries(labels, ages, 16, bounds)",
         lambda n: t.time_boundaries(address(frame.CC_AgeBoundaries), pointer(labels),
                                     pointer(ages), 64, 64, 16, *map(pointer, cbounds),
                                     ctypes.c_long(n))),
        ("CC_AgeBoundaries 64x64, 16 labels (new arrays)",
         "tavrola.CC_AgeBoundaries(labels, ages, 16)",
         lambda n: t.time_boundaries(address(frame.CC_AgeBoundaries), pointer(labels),
                                     pointer(ages), 64, 64, 16, *map(pointer, cbounds),
                                     ctypes.c_long(n))),
    ]
    anchors = [("numpy.add, 40 float64, out=", "numpy.add(vec, 1.0, out=dist[:40])")]
    if cv2 is not None:
        anchors = [("cv2.boundingRect 32x32", "cv2.boundingRect(cc)"),
                   ("cv2.countNonZero 32x32", "cv2.countNonZero(cc)")] + anchors
    return rows, anchors, g


def per_call_us(timer_obj, number):
    return timer_obj.timeit(number) / number * 1e6


def calibrate(fn):
    """Calls per measurement so that one lasts about TARGET_SECONDS."""
    n = 1
    while True:
        elapsed = fn(n)
        if elapsed >= TARGET_SECONDS or n >= 1 << 24:
            return max(1, int(n * TARGET_SECONDS / max(elapsed, 1e-9)))
        n *= 4


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    frame, features = tavrola.load(os.path.dirname(tavrola.library_files().frame))
    with tempfile.TemporaryDirectory() as work:
        timer = build_timer(work)
        rows, anchors, g = cases(timer, frame, features)
        py_timers = {label: timeit.Timer(stmt, globals=g) for label, stmt, _ in rows}
        py_timers.update({label: timeit.Timer(stmt, globals=g) for label, stmt in anchors})
        c_timers = {label: fn for label, _, fn in rows}
        counts = {label: calibrate(lambda n, t=t: t.timeit(n)) for label, t in py_timers.items()}
        c_counts = {label: calibrate(lambda n, fn=fn: fn(n) * 1e-9)
                    for label, fn in c_timers.items()}
        py_us = {label: [] for label in py_timers}
        c_us = {label: [] for label in c_timers}
        extra = {label: [] for label in c_timers}
        labels = list(py_timers)
        for _ in range(args.rounds):
            random.shuffle(labels)
            for label in labels:
                sides = ["py", "c"] if label in c_timers else ["py"]
                random.shuffle(sides)
                for side in sides:
                    if side == "py":
                        py_us[label].append(per_call_us(py_timers[label], counts[label]))
                    else:
                        n = c_counts[label]
                        c_us[label].append(c_timers[label](n) / n / 1e3)
                if label in c_timers:
                    extra[label].append(py_us[label][-1] - c_us[label][-1])

        stack_row = stack_ratio(timer, features, args.rounds)

    print("Python %s (%s), numpy %s%s; %s; medians of %d interleaved rounds, us per call"
          % (platform.python_version(), sys.executable, numpy.__version__,
             ", cv2 %s" % cv2.__version__ if cv2 else "", cpu_name(), args.rounds))
    print()
    print("| call | through the package | the same call from C | overhead | within %.1f us |"
          % BUDGET_US)
    print("|---|---|---|---|---|")
    worst = 0.0
    for label, _, _ in rows:
        p, c = statistics.median(py_us[label]), statistics.median(c_us[label])
        d = statistics.median(extra[label])
        worst = max(worst, d)
        print("| %s | %.3f | %.3f | %.3f | %s |"
              % (label, p, c, d, "yes" if d <= BUDGET_US else "NO"))
    for label, _ in anchors:
        print("| %s (anchor) | %.3f | | | |" % (label, statistics.median(py_us[label])))
    print()
    print(stack_row)
    print("largest overhead: %.3f us" % worst)


def stack_ratio(timer, features, rounds):
    """One call on a stack of 10,000 components against the C loop."""
    *_, stack = inputs()
    length = tavrola.feature_vector_length(1, 1, 3, 3, 4)
    out = numpy.zeros((len(stack), length))
    cout = numpy.zeros((len(stack), length))
    py, c = [], []
    for _ in range(rounds):
        py.append(timeit.timeit(lambda: tavrola.get_cc_features(stack, 1, 1, 3, 3, 4, 2.0, out),
                                number=1))
        c.append(timer.time_feature_stack(address(features.get_cc_features), pointer(stack),
                                          ctypes.c_long(len(stack)), 32, 1, 1, 3, 3, 4,
                                          ctypes.c_double(2.0), pointer(cout), length,
                                          ctypes.c_long(1)) * 1e-9)
    assert out[:, 1:].tobytes() == cout[:, 1:].tobytes(), "the stack call differs from the loop"
    p, q = statistics.median(py), statistics.median(c)
    return ("get_cc_features on a stack of 10,000 components of 32x32, out=: %.2f ms in one call, "
            "%.2f ms for the C loop over them: %.3fx" % (p * 1e3, q * 1e3, p / q))


if __name__ == "__main__":
    main()
