/* Docstrings of the public functions; the first line is the signature help() shows. */
PyDoc_STRVAR(motion_doc,
  "speaker_detection_handle_frame(frame_a, frame_b, threshold, step=1, *, width=None, height=None, channels=None)\n"
  "--\n"
  "\n"
  "Compares two frames on the grid of pixels whose column and row are\n"
  "multiples of `step` (default 1, every pixel); a sample changed when some\n"
  "channel differs by more than `threshold`. Returns Motion(changed, box,\n"
  "centre, spread); box is (min column, max column, min row, max row) with\n"
  "both ends included, and (width + 1, -1, height + 1, -1) when nothing\n"
  "changed.\n"
  "\n"
  "Frames: uint8 arrays of (rows, columns) or (rows, columns, channels), of\n"
  "one shape, or flat buffers with width=, height= (and channels=, default 1).");

/* CPython splits this text at the "--" line: what stands before it becomes __text_signature__ once
   the function name is taken off, the rest becomes __doc__. The name before the bracket must
   therefore equal the name in the method table, and the bracket must stay parsable Python. */
PyDoc_STRVAR(tile_doc,
  "regionCumulativeDistribution(image, first_column, last_column, first_row, last_row, clip_limit=0.0, distribution=None, *, out=None, width=None, height=None)\n"
  "--\n"
  "\n"
  "Normalised cumulative histogram of the tile of columns first_column..\n"
  "last_column and rows first_row..last_row (ends included), clipped at\n"
  "`clip_limit` (a share of the tile's pixels) and shifted when it is\n"
  "positive. Returns a (256,) float64 array, or fills and returns\n"
  "`distribution` (or out=: float64, one dimension, at least 256 values).\n"
  "An empty tile (a last end below its first) gives 256 NaNs.");

/* Worked numbers: a 640 x 480 image in 8 x 8 tiles has 80 x 60 = 4800 pixels a tile, so the
   default 0.01 lets one value keep about 48. OpenCV's clipLimit=2.0 corresponds to 2 / 256 =
   0.0078125 here. */
PyDoc_STRVAR(clahe_doc,
  "adapthisteq(image, clip_limit=0.01, tiles_x=8, tiles_y=8, output=None, *, out=None, width=None, height=None)\n"
  "--\n"
  "\n"
  "Contrast-limited adaptive histogram equalisation with tiles_x x tiles_y\n"
  "tiles (1 <= tiles_x <= width, 1 <= tiles_y <= height; default 8 x 8 as\n"
  "cv2.createCLAHE). clip_limit is the largest share of a tile's pixels one\n"
  "value keeps (default 0.01 as skimage.exposure.equalize_adapthist; 0 or\n"
  "less turns clipping off); cv2.createCLAHE(clipLimit=L) compares with\n"
  "clip_limit = L / 256. Returns a (rows, columns) uint8 array, or fills and\n"
  "returns `output` (or out=), which must have the image's shape and may be\n"
  "`image` itself.");

/* The two comparisons treat equality differently. With threshold 100, the pair (128, 99) gives
   255, while (129, 99) and (128, 100) give 0. A threshold of 0 gives 0 everywhere, since no uint8
   sample is below it. */
PyDoc_STRVAR(combine_doc,
  "combine_results(first_image, second_image, threshold, result=None, *, out=None, width=None, height=None)\n"
  "--\n"
  "\n"
  "255 where first_image <= 128 (dark in a binarisation) and\n"
  "second_image < threshold (0..255), else 0: ink comes out white. Returns a\n"
  "(rows, columns) uint8 array, or fills and returns `result` (or out=); it\n"
  "may be one of the inputs. Both inputs and the result have one shape.");

/* cv2.connectedComponents counts the background in the number it returns, so `label_count` is that
   number minus one. As both ends are included, a label on columns 4 to 9 is 9 - 4 + 1 = 6 wide.
   Test pixel_count before using a label's extent. */
PyDoc_STRVAR(boundaries_doc,
  "CC_AgeBoundaries(labels, ages, label_count, out=None, *, width=None, height=None)\n"
  "--\n"
  "\n"
  "Row and column extent (both ends included), pixel count and minimum\n"
  "age of every label 1 to `label_count` of an int32 label image (such as\n"
  "cv2.connectedComponents gives; skimage.measure.label's int64 needs\n"
  ".astype(numpy.int32)), with a float32 age image of the same shape.\n"
  "Labels of 0 or below are background; the library skips labels above\n"
  "`label_count`. Returns Boundaries of six arrays (entry L-1 for label L;\n"
  "a label that does not occur has pixel_count 0), or fills the six\n"
  "one-dimensional buffers of `out` (five int32 and one float32, in the\n"
  "order of Boundaries) and returns them as Boundaries.");

