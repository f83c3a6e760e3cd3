// Component boundaries, NEON kernel (aarch64, where NEON is always
// present): run by run (boundaries_runs.h), with 16 labels a step through
// background, 4 a step along a run, and ages 4 at a time. Positive or +0
// floats, +inf included, are exactly those whose bits are at most
// 0x7F800000 as unsigned integers, in the same order, so unsigned minima
// find their smallest.
#include "frame_internal.h"

#ifdef __aarch64__
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "boundaries_runs.h"

namespace tavrola::frame::neon {
namespace {

inline bool is_labelled(int32_t label, int32_t count) {
  return static_cast<uint32_t>(label) - 1u < static_cast<uint32_t>(count);
}

// All ones in the lanes that hold a label from 1 to the count.
inline uint32x4_t labelled(uint32x4_t labels, uint32x4_t count) {
  return vcltq_u32(vsubq_u32(labels, vdupq_n_u32(1)), count);
}

// The first lane set in m (one of 4), as a lane number; m is not all zero.
inline int32_t first_lane(uint32x4_t m) {
  // Narrow each lane to 16 bits: 64 bits, 16 per lane, lowest lane first.
  const uint64_t bits = vget_lane_u64(vreinterpret_u64_u16(vmovn_u32(m)), 0);
  return __builtin_ctzll(bits) / 16;
}

struct Kernel {
  static int32_t skip(const int32_t* row, int32_t x, int32_t width, int32_t count) {
    const uint32x4_t n = vdupq_n_u32(static_cast<uint32_t>(count));
    const uint32_t* r = reinterpret_cast<const uint32_t*>(row);
    for (; x + 16 <= width; x += 16) {
      const uint32x4x4_t v = vld1q_u32_x4(r + x);
      const uint32x4_t a = labelled(v.val[0], n), b = labelled(v.val[1], n);
      const uint32x4_t c = labelled(v.val[2], n), d = labelled(v.val[3], n);
      if (vmaxvq_u32(vorrq_u32(vorrq_u32(a, b), vorrq_u32(c, d))) == 0) continue;
      if (vmaxvq_u32(a)) return x + first_lane(a);
      if (vmaxvq_u32(b)) return x + 4 + first_lane(b);
      if (vmaxvq_u32(c)) return x + 8 + first_lane(c);
      return x + 12 + first_lane(d);
    }
    for (; x + 4 <= width; x += 4) {
      const uint32x4_t a = labelled(vld1q_u32(r + x), n);
      if (vmaxvq_u32(a)) return x + first_lane(a);
    }
    for (; x < width; ++x)
      if (is_labelled(row[x], count)) return x;
    return width;
  }

  static int32_t run_end(const int32_t* row, int32_t x, int32_t width) {
    const int32_t label = row[x];
    const int32x4_t v = vdupq_n_s32(label);
    int32_t end = x + 1;
    for (; end + 4 <= width; end += 4) {
      const uint32x4_t differs = vmvnq_u32(vceqq_s32(vld1q_s32(row + end), v));
      if (vmaxvq_u32(differs)) return end + first_lane(differs);
    }
    while (end < width && row[end] == label) ++end;
    return end;
  }

  static float fold(const float* ages, int32_t n, float minimum) {
    if (n < 4) return run_ages_scalar(ages, n, minimum);
    const uint32_t* bits = reinterpret_cast<const uint32_t*>(ages);
    // Four at a time, the last four overlapping (minimum and maximum do not
    // mind a lane seen twice).
    uint32x4_t low = vld1q_u32(bits), high = low;
    for (int32_t k = 4; k < n; k += 4) {
      const uint32x4_t v = vld1q_u32(bits + (k + 4 <= n ? k : n - 4));
      low = vminq_u32(low, v);
      high = vmaxq_u32(high, v);
    }
    if (vmaxvq_u32(high) > 0x7F800000u)
      return run_ages_scalar(ages, n, minimum);  // a negative, -0 or NaN age: in scan order
    const uint32_t lowest = vminvq_u32(low);
    float smallest;
    __builtin_memcpy(&smallest, &lowest, 4);
    return fold_positive_run(minimum, smallest);
  }
};

}  // namespace

int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  return boundaries_run_by_run<Kernel>(labels, ages, width, height, label_count, min_row, max_row,
                                       min_col, max_col, pixel_count, min_age);
}

}  // namespace tavrola::frame::neon
#endif
