#!/usr/bin/env python3
"""Side-by-side picture of adaptive equalisation: one board photograph-like
image, equalised by tavrola.adapthisteq and by OpenCV's CLAHE at matched
settings (cv2 clipLimit = 256 x tavrola's clip_limit, the same tile grid).

    scripts/clahe_comparison.py [--output docs/clahe-vs-opencv.png]

Needs numpy, the tavrola package (installed, or PYTHONPATH=python with a
build in build/default) and OpenCV's Python module (Debian: python3-opencv),
which nothing else here needs. The scene is drawn by this script, so the
picture comes out the same on every run: an unevenly lit whiteboard with
handwriting and a diagram, the shadow of the person in front of it, lens
blur and sensor noise. Prints the settings and how far the results differ.
"""

import argparse
import os
import sys

import numpy as np

try:
    import cv2
except ImportError:
    sys.exit("this script needs OpenCV's Python module: apt-get install python3-opencv")

import tavrola

HERE = os.path.dirname(os.path.abspath(__file__))


def board(height=240, width=320, seed=4):
    """A gray photograph-like image of a whiteboard in a lecture room."""
    rng = np.random.default_rng(seed)
    rows, columns = np.mgrid[0:height, 0:width].astype(np.float64)
    # Wall above and below the board, the board's frame, then the board.
    image = np.full((height, width), 120.0)
    top, bottom, left, right = 28, height - 34, 14, width - 10
    image[top - 4:bottom + 4, left - 4:right + 4] = 165.0
    image[top:bottom, left:right] = 222.0 + rng.normal(0, 1.5, (bottom - top, right - left))
    # Handwriting, a diagram and a plot in marker strokes.
    ink = np.zeros((height, width), np.uint8)
    lines = ["Equalisation", "p(v) = n_v / N", "clip at c, shift E/2", "tiles 8 x 6"]
    for i, text in enumerate(lines):
        cv2.putText(ink, text, (left + 14, top + 30 + 34 * i), cv2.FONT_HERSHEY_SCRIPT_SIMPLEX,
                    0.7, 255, 2, cv2.LINE_AA)
    cv2.circle(ink, (right - 48, top + 44), 26, 255, 2, cv2.LINE_AA)
    cv2.arrowedLine(ink, (right - 48, top + 44), (right - 30, top + 26), 255, 2, cv2.LINE_AA)
    curve = np.array([[right - 120 + 2 * k, bottom - 20 - int(40 * np.exp(-((k - 22) / 9) ** 2))]
                      for k in range(50)], np.int32)
    cv2.polylines(ink, [curve], False, 255, 2, cv2.LINE_AA)
    cv2.line(ink, (right - 122, bottom - 18), (right - 18, bottom - 18), 255, 1, cv2.LINE_AA)
    image -= (ink / 255.0) * 150.0
    # Light from a window on the left, falling off across the room, and a
    # lamp's bright spot near the top right.
    light = 0.42 + 0.58 * np.exp(-columns / (0.55 * width))
    light += 0.25 * np.exp(-(((columns - 0.8 * width) / 70) ** 2 + ((rows - 20) / 50) ** 2))
    image *= light
    # The speaker's shadow on the right half: head and shoulders, blurred.
    shadow = np.zeros((height, width), np.float32)
    cv2.ellipse(shadow, (int(0.68 * width), int(0.42 * height)), (26, 32), 0, 0, 360, 1.0, -1)
    cv2.ellipse(shadow, (int(0.68 * width), height), (70, 95), 0, 180, 360, 1.0, -1)
    shadow = cv2.GaussianBlur(shadow, (0, 0), 9)
    image *= 1.0 - 0.55 * shadow
    # Optics and sensor: a little blur, vignetting, noise, 8-bit output.
    image = cv2.GaussianBlur(image, (0, 0), 0.9)
    radius = np.hypot((columns - width / 2) / width, (rows - height / 2) / height)
    image *= 1.0 - 0.35 * radius ** 2
    image += rng.normal(0, 1.5, image.shape)
    return np.clip(np.rint(image), 0, 255).astype(np.uint8)


def label(panel, text):
    out = cv2.copyMakeBorder(panel, 22, 0, 0, 4, cv2.BORDER_CONSTANT, value=255)
    cv2.putText(out, text, (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.45, 0, 1, cv2.LINE_AA)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(HERE, "..", "docs",
                                                         "clahe-vs-opencv.png"))
    parser.add_argument("--clip-limit", type=float, default=0.01,
                        help="tavrola's clip limit, a share of a tile's pixels (default 0.01)")
    parser.add_argument("--tiles", type=int, nargs=2, default=(8, 6), metavar=("X", "Y"))
    args = parser.parse_args()

    image = board()
    tiles_x, tiles_y = args.tiles
    ours = tavrola.adapthisteq(image, args.clip_limit, tiles_x, tiles_y)
    opencv_clip = 256 * args.clip_limit
    theirs = cv2.createCLAHE(clipLimit=opencv_clip, tileGridSize=(tiles_x, tiles_y)).apply(image)
    difference = np.abs(ours.astype(np.int16) - theirs.astype(np.int16))

    picture = np.hstack([
        label(image, "input"),
        label(ours, "tavrola.adapthisteq(image, %g, %d, %d)" % (args.clip_limit, tiles_x,
                                                                 tiles_y)),
        label(theirs, "cv2.createCLAHE(%g, (%d, %d))" % (opencv_clip, tiles_x, tiles_y)),
    ])
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    cv2.imwrite(args.output, picture, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    print("wrote %s (%d x %d)" % (args.output, picture.shape[1], picture.shape[0]))
    print("tavrola %s from %s; OpenCV %s" % (tavrola.__version__, tavrola.library_files().frame,
                                             cv2.__version__))
    for name, result in (("input", image), ("tavrola", ours), ("opencv", theirs)):
        print("%-8s mean %6.1f  standard deviation %5.1f  range %3d..%3d"
              % (name, result.mean(), result.std(), result.min(), result.max()))
    print("|tavrola - opencv|: mean %.1f, 95th percentile %.0f, max %d"
          % (difference.mean(), np.percentile(difference, 95), difference.max()))


if __name__ == "__main__":
    main()
