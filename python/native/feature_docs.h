/* Docstrings of the public functions; the first line is the signature help() shows. */

/* The paragraph on stacks that ends every block routine's docstring: how
 * a stack comes in, what an output passed in receives, how it runs. */
#define STACKS_IN                                                                \
  "\n"                                                                           \
  "Stacks: `image` may also be a stack of component images, a uint8 array of\n"  \
  "shape (n, size, size); the result is then an (n, L) float64 array whose\n"    \
  "row i equals the call on image[i] (L values per component, the block's\n"     \
  "length), and an output passed in must be a writable C-contiguous (n, M)\n"
/* Begins in the middle of a sentence: the text placed before it must end with "array stays", as
   both places that use it do. It has no closing newline because it is the end of the docstring. */
#define STACKS_RUN                                                               \
  "one component. The stack runs in one call, without the GIL once it is\n"      \
  "large."
/* Finishes the sentence that STACKS_IN leaves open after "(n, M)". It suits only routines that
   take `offset`: with offset 2 and L = 5, M must be at least 7 and columns 2 to 6 are filled. */
#define STACKS_BLOCK                                                             \
  STACKS_IN                                                                      \
  "float64 array with M >= offset + L, whose row i receives the block at\n"      \
  "[offset:offset+L] (other columns untouched). A (size, size, 1) array stays\n" \
  STACKS_RUN

/* CPython splits the signature off at the "--" line and the blank line after it, and only if the
   text starts with the function's own name and "(". Otherwise help() shows the signature as
   ordinary text, so keep these lines in step with the function. Here L is 5. */
PyDoc_STRVAR(stats_doc,
  "compute_stats_CPU(image, features=None, offset=0, *, out=None, size=None)\n"
  "--\n"
  "\n"
  "Mean x, mean y, variance x, variance y and covariance of the component\n"
  "image (normalised coordinates), written at features[offset:offset+5];\n"
  "without `features` (or out=) returns the five values as a float64 array.\n"
  STACKS_BLOCK);

/* The values are grouped by kind, not by line: with lines = 4, the codes take offset+0 to 3, the
   first centres 4 to 7 and the last centres 8 to 11. */
PyDoc_STRVAR(direction_doc,
  "compute_crossings_CPU_direction(image, lines, horizontal, features=None, offset=0, *, out=None, size=None)\n"
  "--\n"
  "\n"
  "Crossing features of `lines` evenly spaced rows (`horizontal` true) or\n"
  "columns: run-count codes, then first and then last run centres, 3*lines\n"
  "values from `offset`. lines <= 0 writes nothing. Needs size >= 2 when\n"
  "lines > 0. Without `features` (or out=) returns the values as a float64\n"
  "array.\n"
  STACKS_BLOCK);

/* L is 3 * (horizontal_lines + vertical_lines): 2 and 3 lines give 15 values, with the vertical
   ones starting at offset+6. */
PyDoc_STRVAR(crossings_doc,
  "compute_crossings_CPU(image, horizontal_lines, vertical_lines, features=None, offset=0, *, out=None, size=None)\n"
  "--\n"
  "\n"
  "Crossing block: the horizontal scan lines' 3*horizontal_lines values,\n"
  "then the vertical ones'. Both counts 0 or more; size >= 2 when either is\n"
  "positive. Without `features` (or out=) returns the values as a float64\n"
  "array.\n"
  STACKS_BLOCK);

/* L is grid_size squared, and cell (row, column) lies at offset + row * grid_size + column. A cell
   holding a quarter of the ink at scale 4 gives (0.25 - 0.5) * 4 = -1. */
PyDoc_STRVAR(grid_doc,
  "compute_2d_histogram_CPU(image, grid_size, grid_scale, features=None, offset=0, *, out=None, size=None)\n"
  "--\n"
  "\n"
  "Occupancy grid of grid_size x grid_size cells, each (share of the ink\n"
  "- 0.5) * grid_scale, row-major from `offset`. grid_size <= 0 writes\n"
  "nothing; an image without ink gives NaNs. Without `features` (or out=)\n"
  "returns the values as a float64 array (reshape to (grid_size,\n"
  "grid_size) for the grid).\n"
  STACKS_BLOCK);

/* Spells out its own stack sentence because there is no `offset` here. With slot 0 skipped,
   statistics on, 2 and 3 lines and a grid of 4, L is 1 + 5 + 15 + 16 = 37 and the grid starts at
   slot 21. */
PyDoc_STRVAR(features_doc,
  "get_cc_features(image, skip_first_slot, use_stats, horizontal_lines, vertical_lines, grid_size, grid_scale, features=None, *, out=None, size=None)\n"
  "--\n"
  "\n"
  "Whole feature vector: statistics block (use_stats), crossing block and\n"
  "grid block, from slot 1 when skip_first_slot (slot 0 stays the caller's).\n"
  "Without `features` (or out=) returns feature_vector_length(...) values\n"
  "as a float64 array (slot 0 is 0.0 when skipped).\n"
  STACKS_IN
  "float64 array with M >= L, whose row i receives the vector at [0:L]\n"
  "(slot 0 when skipped and the columns from L on untouched). A (size, size, 1) array stays\n"
  STACKS_RUN);

/* Leaves out the stack paragraph and takes width and height in place of size. Since `histograms`
   is added to, values left from an earlier call would mix into the result. */
PyDoc_STRVAR(contexts_doc,
  "compute_shape_contexts_CPU(image, distance_bins, angle_bins, distance_mode, points, histograms=None, *, out=None, width=None, height=None)\n"
  "--\n"
  "\n"
  "Shape-context histograms of the pixels of value 0 (dark ink on a light\n"
  "background) around each point: distance_bins rings (distance_mode 0\n"
  "logarithmic, at most 150 rings; 1 linear; other values one ring) by\n"
  "angle_bins sectors, each point's block divided by its count. `points`:\n"
  "an int32 array of shape (n, 3), one (x = column, y = row, radius) row per\n"
  "point, or a sequence of (x, y, radius). Returns a new zeroed-then-filled\n"
  "(n, distance_bins, angle_bins) float32 array; `histograms` (or out=) is\n"
  "added to instead: pass zeros, shaped (n, distance_bins, angle_bins) or\n"
  "flat with at least that many values.");

