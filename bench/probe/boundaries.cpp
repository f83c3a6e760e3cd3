// CC_AgeBoundaries: label images of every kind (blobs, a label per pixel,
// few labels at random, checkerboards, a label per column), ages of every
// kind (positive, all NaN, random bits) and every size down to one pixel.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "frame_internal.h"
#include "probe.h"

namespace frame = tavrola::frame;

namespace {

// Labels run from 1 to count and 0 marks pixels that belong to no label. The integer outputs are
// five arrays of count entries laid end to end in one vector, so count must be final before the
// outputs are sized.
struct Labels {
  std::vector<int32_t> labels;
  std::vector<float> ages;
  int32_t width, height, count;
  // Outputs of the shipped path and of the plain loop.
  std::vector<int32_t> ints, reference_ints;
  std::vector<float> min_age, reference_age;
};

enum class Kind { blobs, per_pixel, random16, checkerboard, by_column, runs4 };
enum class Ages { positive, nan, random_bits };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::blobs:
      return "blobs";
    case Kind::per_pixel:
      return "a label per pixel";
    case Kind::random16:
      return "random labels 1..16";
    case Kind::checkerboard:
      return "checkerboard of one label";
    case Kind::by_column:
      return "label = column + 1";
    default:
      return "runs of 4";
  }
}

// Ellipses of 6 to 40 pixels across, about one per 1000 pixels (2000 on
// a 1080p frame), scaled down to the image.
void draw_blobs(Labels& l, std::mt19937& rng) {
  const int32_t w = l.width, h = l.height;
  // The product is taken in 64 bits and at least one label is kept: 1920x1080 gives 2073, 7x8
  // gives 1.
  l.count = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(w) * h / 1000));
  for (int32_t label = 1; label <= l.count; ++label) {
    // 6 plus 0 to 34 gives 6 to 40 pixels, cut to the image so that a one-pixel-wide image still
    // gets a blob.
    const int32_t bw = std::min<int32_t>(w, 6 + static_cast<int32_t>(rng() % 35));
    const int32_t bh = std::min<int32_t>(h, 6 + static_cast<int32_t>(rng() % 35));
    // The box is no larger than the image, so the divisor is at least 1 and the whole box lands
    // inside.
    const int32_t x0 = static_cast<int32_t>(rng() % (w - bw + 1)),
                  y0 = static_cast<int32_t>(rng() % (h - bh + 1));
    for (int32_t y = 0; y < bh; ++y)
      for (int32_t x = 0; x < bw; ++x) {
        // Twice the distance from the box centre, which keeps even sizes in whole numbers: for bw
        // = 6, dx runs -5, -3, -1, 1, 3, 5. The test below is (dx/bw)² + (dy/bh)² <= 1 multiplied
        // out. Later blobs paint over earlier ones, so a label can lose pixels or vanish
        // altogether.
        const int64_t dx = 2 * x - bw + 1, dy = 2 * y - bh + 1;
        if (dx * dx * bh * bh + dy * dy * bw * bw <= int64_t{bw} * bw * bh * bh)
          l.labels[static_cast<std::size_t>(y0 + y) * w + x0 + x] = label;
      }
  }
}

// Builds the labels first and the ages after them from one generator, then sizes the outputs from
// the final count.
std::shared_ptr<Labels> make(Kind kind, Ages ages, int32_t width, int32_t height) {
  auto l = std::make_shared<Labels>();
  l->width = width;
  l->height = height;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  l->labels.assign(n, 0);
  l->ages.resize(n);
  // The seed leaves out the ages, so cases that differ only in their ages share the same label
  // image.
  std::mt19937 rng(static_cast<uint32_t>(width * 7919 + height * 31 + static_cast<int>(kind)));
  // Stands for per_pixel and runs4, whose labels wrap at 2000; the other kinds replace it below,
  // before the outputs are sized.
  l->count = 2000;
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t x = static_cast<int32_t>(i % width), y = static_cast<int32_t>(i / width);
    int32_t& label = l->labels[i];
    switch (kind) {
      case Kind::per_pixel:  // each label other than its left neighbour's
        label = 1 + static_cast<int32_t>(rng() % 2000);
        // Steps a repeated label on by one and wraps it into 1..2000: 7 becomes 8, 2000 becomes 1.
        // The left neighbour is already final because pixels are filled in row order.
        if (x > 0 && label == l->labels[i - 1]) label = label % 2000 + 1;
        break;
      case Kind::random16:
        label = 1 + static_cast<int32_t>(rng() % 16);
        break;
      case Kind::checkerboard:
        label = (x + y) % 2 == 0 ? 1 : 0;
        break;
      case Kind::by_column:
        label = x + 1;
        break;
      case Kind::runs4:
        // Each row starts 7 labels further on: row 0 begins with four pixels of label 1, row 1
        // with four of label 8.
        label = 1 + static_cast<int32_t>((x / 4 + y * 7) % 2000);
        break;
      // Blobs stay 0 here and are painted after the loop, as an ellipse covers pixels in several
      // rows.
      default:
        break;
    }
  }
  if (kind == Kind::blobs) draw_blobs(*l, rng);
  if (kind == Kind::random16) l->count = 16;
  if (kind == Kind::checkerboard) l->count = 1;
  if (kind == Kind::by_column) l->count = width;
  for (float& a : l->ages) {
    if (ages == Ages::nan) {
      a = std::numeric_limits<float>::quiet_NaN();
    } else if (ages == Ages::random_bits) {
      // Any bit pattern can come up, including NaNs, infinities, negative and subnormal values;
      // copying the bytes avoids a numeric conversion.
      const uint32_t bits = rng();
      std::memcpy(&a, &bits, 4);
    } else {
      // Gives 0 to 99.999 in steps of a thousandth, so zero occurs as well.
      a = static_cast<float>(rng() % 100000) / 1000.0f;
    }
  }
  l->ints.resize(5 * static_cast<std::size_t>(l->count));
  l->reference_ints.resize(l->ints.size());
  l->min_age.resize(l->count);
  l->reference_age.resize(l->count);
  return l;
}

// Both implementations go through here, so they get the same arguments and output layout. With 16
// labels the five integer arrays start at offsets 0, 16, 32, 48 and 64.
void run(frame::BoundariesFn* fn, Labels& l, std::vector<int32_t>& ints, std::vector<float>& age) {
  int32_t* p = ints.data();
  const int32_t n = l.count;
  fn(l.labels.data(), l.ages.data(), l.width, l.height, n, p, p + n, p + 2 * n, p + 3 * n,
     p + 4 * n, age.data());
}

std::function<void()> shipped(std::shared_ptr<Labels> l) {
  return [l] { run(frame::CC_AgeBoundaries, *l, l->ints, l->min_age); };
}

// Calls on fewer pixels than this are compared per call with their
// neighbouring size, larger ones per pixel.
constexpr double kPerCall = 256;

// A null usual leaves the case without a comparison input, as for the baseline itself.
tavrola::probe::Case make_case(const char* family, std::shared_ptr<Labels> l,
                               std::shared_ptr<Labels> usual) {
  tavrola::probe::Case c;
  c.routine = "CC_AgeBoundaries";
  c.family = family;
  c.input = std::to_string(l->width) + "x" + std::to_string(l->height) + ", " +
            std::to_string(l->count) + " labels";
  const double pixels = static_cast<double>(l->width) * l->height;
  c.units = pixels < kPerCall ? 1 : pixels;
  c.shipped = shipped(l);
  c.plain = [l] { run(frame::plain::CC_AgeBoundaries, *l, l->reference_ints, l->reference_age); };
  // Ages are compared by their bits because a NaN is unequal even to itself: with float
  // comparison, identical all-NaN results would count as different.
  c.same = [l] {
    return l->ints == l->reference_ints &&
           std::memcmp(l->min_age.data(), l->reference_age.data(), 4 * l->min_age.size()) == 0;
  };
  if (usual) {
    c.usual = shipped(usual);
    const double u = static_cast<double>(usual->width) * usual->height;
    // Follows the scale chosen for this case, so a per-call time is never set against a per-pixel
    // one.
    c.usual_units = pixels < kPerCall ? 1 : u;
  }
  return c;
}

}  // namespace

TAVROLA_PROBE(CC_AgeBoundaries) {
  const auto usual = make(Kind::blobs, Ages::positive, 1920, 1080);
  cases.push_back(make_case("blobs (usual)", usual, nullptr));
  // Whole frames of every kind, against blobs per pixel.
  for (Kind kind : {Kind::per_pixel, Kind::random16, Kind::checkerboard, Kind::by_column,
                    Kind::runs4}) {
    for (Ages ages : {Ages::positive, Ages::random_bits}) {
      const std::string family =
          std::string(kind_name(kind)) + (ages == Ages::positive ? "" : ", random age bits");
      cases.push_back(make_case(family.c_str(), make(kind, ages, 1920, 1080), usual));
    }
  }
  cases.push_back(
      make_case("blobs, all ages NaN", make(Kind::blobs, Ages::nan, 1920, 1080), usual));
  cases.push_back(make_case("blobs, random age bits", make(Kind::blobs, Ages::random_bits, 1920, 1080),
                            usual));
  // Narrow and tiny images, each against the next wider one.
  const int32_t widths[] = {1, 2, 3, 7, 15, 31, 63, 64, 65, 127, 200};
  for (Kind kind : {Kind::random16, Kind::per_pixel, Kind::blobs}) {
    for (int32_t height : {1, 8, 1080}) {
      // Stops one short of the end, so 200 serves only as the neighbour of 127. At height 8, width
      // 31 (248 pixels) is compared per call and width 63 (504 pixels) per pixel.
      for (std::size_t k = 0; k + 1 < std::size(widths); ++k) {
        const auto l = make(kind, Ages::positive, widths[k], height);
        const auto next = make(kind, Ages::positive, widths[k + 1], height);
        const std::string family = std::string("narrow, ") + kind_name(kind);
        cases.push_back(make_case(family.c_str(), l, next));
      }
    }
  }
}
