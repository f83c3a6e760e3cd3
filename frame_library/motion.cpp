// Motion detector (speaker_detection_handle_frame): compares two frames on a
// sampling grid and reports the extent, centre and spread of the changed
// samples. This file holds the plain rule, the portable fast path, the frame
// every fast path shares (motion_using), the sample-by-sample row kernel and
// the dispatching entry; the row kernels of each instruction set are in
// motion_avx512.cpp, motion_avx2.cpp with motion_avx2_channels.cpp,
// motion_sse2.cpp and motion_neon.cpp (motion_rows.h declares what they
// share).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "frame_internal.h"
#include "motion_rows.h"

namespace tavrola::frame {
namespace {

// The outputs of a call in which no sample changed: the start values of the
// extent, a zero centre and a zero spread. The extent's start values are
// formed in 64 bits so that width or height INT32_MAX cannot overflow.
void write_unchanged_motion(int32_t width, int32_t height, double* box, double* centre,
                            double* spread) {
  box[0] = static_cast<double>(static_cast<int64_t>(width) + 1);
  box[1] = -1.0;
  box[2] = static_cast<double>(static_cast<int64_t>(height) + 1);
  box[3] = -1.0;
  centre[0] = 0.0;
  centre[1] = 0.0;
  spread[0] = 0.0;
  spread[1] = 0.0;
}

// Population standard deviation of positions from a tally: `tally[k]` holds
// how many changed samples lie at position k*stride. The squared deviations
// are summed in increasing position order; positions off the stride have a
// zero tally and would only add +0.0, which leaves the sum unchanged.
template <class Count>
double spread_from_tally(const Count* tally, int64_t entries, int64_t stride, double mean,
                         int32_t count) {
  double sum = 0.0;
  for (int64_t k = 0; k < entries; ++k) {
    const double deviation = static_cast<double>(k * stride) - mean;
    sum += (deviation * deviation) * static_cast<double>(tally[k]);
  }
  return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

namespace plain {

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  if (step < 1) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  if (width <= 0 || height <= 0) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t rows = height > 0 ? static_cast<std::size_t>(height) : 0;
  Scratch<int32_t, 2048> tallies(heap, columns + rows);
  if (!tallies.ok()) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  int32_t* column_tally = tallies.data();
  int32_t* row_tally = column_tally + columns;
  std::memset(column_tally, 0, (columns + rows) * sizeof(int32_t));

  centre[0] = 0.0;
  centre[1] = 0.0;
  int32_t count = 0;
  int64_t min_x = static_cast<int64_t>(width) + 1, max_x = -1;
  int64_t min_y = static_cast<int64_t>(height) + 1, max_y = -1;

  for (int64_t y = 0; y < height; y += step) {
    for (int64_t x = 0; x < width; x += step) {
      const int64_t base = (x + static_cast<int64_t>(width) * y) * channels;
      bool changed = false;
      for (int32_t c = 0; c < channels; ++c) {
        const int32_t difference = static_cast<int32_t>(frame_b[base + c]) - frame_a[base + c];
        if (std::abs(difference) > threshold) {
          changed = true;
          break;
        }
      }
      if (!changed) continue;
      if (x < min_x) min_x = x;
      if (x > max_x) max_x = x;
      if (y < min_y) min_y = y;
      if (y > max_y) max_y = y;
      centre[0] += static_cast<double>(x);
      centre[1] += static_cast<double>(y);
      ++count;
      ++column_tally[x];
      ++row_tally[y];
    }
  }

  box[0] = static_cast<double>(min_x);
  box[1] = static_cast<double>(max_x);
  box[2] = static_cast<double>(min_y);
  box[3] = static_cast<double>(max_y);
  if (count > 0) {
    centre[0] = centre[0] / static_cast<double>(count);
    centre[1] = centre[1] / static_cast<double>(count);
    spread[0] = spread_from_tally(column_tally, width, 1, centre[0], count);
    spread[1] = spread_from_tally(row_tally, height, 1, centre[1], count);
  } else {
    spread[0] = 0.0;
    spread[1] = 0.0;
  }
  return count;
}

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box, double* centre,
                                       double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace plain

namespace {

// The fast paths.
//
// The grid is tallied as exact integer counts per grid column and grid row;
// count, extent, centre and spread all follow from the tallies. The centre
// sums are formed as 64-bit integers, which matches the plain sequential
// double sum exactly while every partial sum stays below 2^53: with
// width*height < 2^31 that holds for width and height up to 2^23, and wider
// or taller frames take the plain loop.
constexpr int32_t kMotionExactAxis = 1 << 23;

// First and last position with a nonzero tally, the sum of the tallies and
// of position times tally. The sums take no branch on the tallies, whose
// pattern is the frame's content (a branch per entry mispredicts on noise);
// the ends are searched from either side, each search stopping at its
// first nonzero entry.
struct TallySummary {
  int64_t first = -1, last = -1, count = 0, weighted = 0;
};

TallySummary summarise(const uint32_t* tally, int64_t entries) {
  TallySummary s;
  uint64_t count = 0, weighted = 0;  // kept in registers, not in s
  for (int64_t k = 0; k < entries; ++k) {
    count += tally[k];
    weighted += static_cast<uint64_t>(k) * tally[k];
  }
  s.count = static_cast<int64_t>(count);
  s.weighted = static_cast<int64_t>(weighted);
  if (s.count == 0) return s;
  s.first = 0;
  while (tally[s.first] == 0) ++s.first;
  s.last = entries - 1;
  while (tally[s.last] == 0) --s.last;
  return s;
}

int32_t motion_from_tallies(const GridTallies& t, int32_t width, int32_t height, int32_t step,
                            double* box, double* centre, double* spread) {
  // Both tallies hold the count; the shorter one tells first whether any
  // sample changed.
  const bool rows_first = t.rows <= t.columns;
  const TallySummary first = rows_first ? summarise(t.row, t.rows) : summarise(t.column, t.columns);
  if (first.count == 0) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  const TallySummary second = rows_first ? summarise(t.column, t.columns) : summarise(t.row, t.rows);
  const TallySummary& rows = rows_first ? first : second;
  const TallySummary& columns = rows_first ? second : first;
  const int32_t changed = static_cast<int32_t>(rows.count);
  box[0] = static_cast<double>(columns.first * step);
  box[1] = static_cast<double>(columns.last * step);
  box[2] = static_cast<double>(rows.first * step);
  box[3] = static_cast<double>(rows.last * step);
  centre[0] = static_cast<double>(columns.weighted * step) / static_cast<double>(changed);
  centre[1] = static_cast<double>(rows.weighted * step) / static_cast<double>(changed);
  spread[0] = spread_from_tally(t.column, t.columns, step, centre[0], changed);
  spread[1] = spread_from_tally(t.row, t.rows, step, centre[1], changed);
  return changed;
}

// A negative threshold changes every grid sample: the tallies are known
// without reading the frames.
void tally_everything(GridTallies* t) {
  for (int64_t k = 0; k < t->columns; ++k) t->column[k] = static_cast<uint32_t>(t->rows);
  for (int64_t k = 0; k < t->rows; ++k) t->row[k] = static_cast<uint32_t>(t->columns);
}

}  // namespace

void tally_row_by_sample(const uint8_t* a, const uint8_t* b, int32_t channels, int32_t threshold,
                         int64_t stride, GridTallies* t, int64_t grid_row) {
  uint32_t in_row = 0;
  for (int64_t k = 0; k < t->columns; ++k) {
    const bool changed = sample_changed(a + k * stride, b + k * stride, channels, threshold);
    t->column[k] += changed;
    in_row += changed;
  }
  t->row[grid_row] = in_row;
}

namespace {

// Scratch of a fast call: both tallies, plus the pending byte counts of
// the kernels that count in bytes (MotionPending), 32 bytes of slack
// included.
struct MotionScratch {
  static constexpr std::size_t kStackBytes = 16384;
  static std::size_t words(const GridTallies& t, MotionPending pending, int32_t width,
                           int32_t channels) {
    const std::size_t columns = static_cast<std::size_t>(t.columns);
    std::size_t bytes = 0;
    if (pending == MotionPending::per_pixel)
      bytes = std::max(columns + 16, static_cast<std::size_t>(width));
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
    if (pending == MotionPending::per_byte) bytes = std::max(columns + 16, row_bytes) + 32;
    if (pending == MotionPending::per_byte_and_window) bytes = motion_window_bytes(row_bytes);
    return columns + static_cast<std::size_t>(t.rows) + (bytes + 3) / 4;
  }
};

}  // namespace

int32_t motion_using(const Heap& heap, MotionRows rows, MotionPending pending,
                     const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
                     int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
                     double* spread) {
  if (step < 1) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  if (width <= 0 || height <= 0 || channels <= 0 || threshold >= 255) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  if (width > kMotionExactAxis || height > kMotionExactAxis) {
    return plain::speaker_detection_handle_frame_using(
        heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
  }
  // A frame one pixel wide holds the same bytes as the one-row frame
  // `height` pixels wide, and the same grid; the row kernels then see one
  // long row instead of many rows of one sample, and the tallies swap.
  const bool one_column = width == 1 && height > 1;
  const int32_t scan_width = one_column ? height : width, scan_height = one_column ? 1 : height;
  GridTallies t;
  t.columns = (scan_width - 1) / step + 1;
  t.rows = (scan_height - 1) / step + 1;
  if (threshold < 0) pending = MotionPending::none;
  Scratch<uint32_t, MotionScratch::kStackBytes / 4> scratch(
      heap, MotionScratch::words(t, pending, scan_width, channels));
  if (!scratch.ok()) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  t.column = scratch.data();
  t.row = t.column + t.columns;
  std::memset(t.column, 0, static_cast<std::size_t>(t.columns) * sizeof(uint32_t));
  if (threshold < 0) {
    tally_everything(&t);
  } else {
    uint8_t* pending_counts =
        pending != MotionPending::none ? reinterpret_cast<uint8_t*>(t.row + t.rows) : nullptr;
    rows(frame_a, frame_b, scan_width, scan_height, channels, threshold, step, &t,
         pending_counts);
  }
  if (one_column) {
    std::swap(t.column, t.row);
    std::swap(t.columns, t.rows);
  }
  return motion_from_tallies(t, width, height, step, box, centre, spread);
}

void motion_rows_by_sample(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                           int32_t height, int32_t channels, int32_t threshold, int32_t step,
                           GridTallies* t, uint8_t*) {
  const int64_t stride = static_cast<int64_t>(step) * channels;
  const int64_t row_bytes = static_cast<int64_t>(width) * channels;
  if (t->columns == 1) {
    // One grid column (a narrow frame at a sparse step): one sample a row,
    // without a row loop around it.
    const int64_t grid_row_bytes = step * row_bytes;
    uint32_t in_column = 0;
    for (int64_t g = 0; g < t->rows; ++g) {
      const bool changed = sample_changed(frame_a + g * grid_row_bytes,
                                          frame_b + g * grid_row_bytes, channels, threshold);
      t->row[g] = changed;
      in_column += changed;
    }
    t->column[0] += in_column;
    return;
  }
  for (int64_t g = 0; g < t->rows; ++g) {
    const int64_t offset = g * step * row_bytes;
    tally_row_by_sample(frame_a + offset, frame_b + offset, channels, threshold, stride, t, g);
  }
  (void)height;
}

namespace portable {

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  return motion_using(heap, motion_rows_by_sample, MotionPending::none, frame_a, frame_b, width, height, channels,
                      threshold, step, box, centre, spread);
}

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box, double* centre,
                                       double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace portable

namespace {

// Grids of at most kSmallGrid samples are tallied sample by sample in
// fixed arrays, the extent and sums as the scan goes, without reading the processor's features or setting up
// scratch: on such calls either would cost more than the samples.
constexpr int64_t kSmallGrid = 64;

bool small_grid(int32_t width, int32_t height, int32_t channels, int32_t threshold,
                int32_t step) {
  if (step < 1 || width <= 0 || height <= 0 || channels <= 0 || threshold < 0 ||
      threshold >= 255)
    return false;
  // Pixels first: no division on the way of every call, and none on
  // frames large enough that it costs nothing beside them.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels <= kSmallGrid) return true;
  if (step == 1 || pixels > 64 * kSmallGrid) return false;
  return ((width - 1) / step + 1) * static_cast<int64_t>((height - 1) / step + 1) <= kSmallGrid;
}

int32_t motion_small(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                     int32_t height, int32_t channels, int32_t threshold, int32_t step,
                     double* box, double* centre, double* spread) {
  uint32_t column_tally[kSmallGrid], row_tally[kSmallGrid];
  const int64_t columns = step == 1 ? width : (width - 1) / step + 1;
  const int64_t rows = step == 1 ? height : (height - 1) / step + 1;
  for (int64_t k = 0; k < columns; ++k) column_tally[k] = 0;
  int64_t count = 0, sum_x = 0, sum_y = 0, min_x = columns, max_x = -1, min_y = rows, max_y = -1;
  const int64_t stride = static_cast<int64_t>(step) * channels;
  const int64_t row_bytes = static_cast<int64_t>(width) * channels;
  for (int64_t g = 0; g < rows; ++g) {
    const uint8_t* a = frame_a + g * step * row_bytes;
    const uint8_t* b = frame_b + g * step * row_bytes;
    uint32_t in_row = 0;
    for (int64_t k = 0; k < columns; ++k) {
      if (!sample_changed(a + k * stride, b + k * stride, channels, threshold)) continue;
      ++column_tally[k];
      ++in_row;
      sum_x += k;
      min_x = std::min(min_x, k);
      max_x = std::max(max_x, k);
    }
    row_tally[g] = in_row;
    count += in_row;
    sum_y += g * in_row;
    if (in_row != 0) {
      min_y = std::min(min_y, g);
      max_y = g;
    }
  }
  if (count == 0) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  const int32_t changed = static_cast<int32_t>(count);
  box[0] = static_cast<double>(min_x * step);
  box[1] = static_cast<double>(max_x * step);
  box[2] = static_cast<double>(min_y * step);
  box[3] = static_cast<double>(max_y * step);
  centre[0] = static_cast<double>(sum_x * step) / static_cast<double>(changed);
  centre[1] = static_cast<double>(sum_y * step) / static_cast<double>(changed);
  spread[0] = spread_from_tally(column_tally, columns, step, centre[0], changed);
  spread[1] = spread_from_tally(row_tally, rows, step, centre[1], changed);
  return changed;
}

}  // namespace

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  if (small_grid(width, height, channels, threshold, step))
    return motion_small(frame_a, frame_b, width, height, channels, threshold, step, box, centre,
                        spread);
#ifdef TAVROLA_X86
  // The AVX-512 kernel tallies three-channel frames at step 1 and hands every
  // other grid to the AVX2 kernels.
  if (motion_uses_avx512())
    return avx512::speaker_detection_handle_frame_using(
        heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
  if (motion_uses_avx2())
    return avx2::speaker_detection_handle_frame_using(
        heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
  if (motion_uses_sse2())
    return sse2::speaker_detection_handle_frame_using(
        heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
#endif
#ifdef __aarch64__
  return neon::speaker_detection_handle_frame_using(heap, frame_a, frame_b, width, height,
                                                    channels, threshold, step, box, centre, spread);
#endif
  return portable::speaker_detection_handle_frame_using(
      heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
}

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box, double* centre,
                                       double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace tavrola::frame
