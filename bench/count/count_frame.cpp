// The frame routines' inputs for counting: 640 x 360 frames and images, an
// 8 x 8 tile grid, one 80 x 45 tile, about 300 blobs of labels.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "count.h"
#include "frame_internal.h"

namespace tavrola::count {
namespace {

constexpr int kWidth = 640, kHeight = 360;
namespace frame = tavrola::frame;

// A smooth picture with patches and sensor noise.
std::vector<uint8_t> picture(int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight * channels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        int v = (x / 9 + y / 5 + 40 * c) % 200 + 20;
        if ((x / 80 + y / 60) % 3 == 0) v = 255 - v / 2;
        v += static_cast<int>(rng() % 7) - 3;
        image[(static_cast<std::size_t>(y) * kWidth + x) * channels + c] =
            static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return image;
}

struct Motion {
  std::vector<uint8_t> a, b;
  double box[4], centre[2], spread[2];
};

// Frame b: frame a with fresh noise below the threshold and a moving figure.
std::shared_ptr<Motion> motion_frames() {
  auto m = std::make_shared<Motion>();
  m->a = picture(3, 1);
  m->b = m->a;
  std::mt19937 rng(2);
  for (auto& v : m->b) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 9) - 4, 0, 255));
  for (int y = 100; y < 300; ++y) {
    for (int x = 250; x < 330; ++x) {
      for (int c = 0; c < 3; ++c) m->b[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] ^= 0x80;
    }
  }
  return m;
}

Routine motion(int step) {
  const auto m = motion_frames();
  auto run = [m, step](auto fn) {
    return [m, step, fn] {
      fn(m->a.data(), m->b.data(), kWidth, kHeight, 3, 25, step, m->box, m->centre, m->spread);
    };
  };
  return {"motion-step" + std::to_string(step), run(frame::speaker_detection_handle_frame),
          run(frame::plain::speaker_detection_handle_frame)};
}

struct Gray {
  std::vector<uint8_t> image, out;
  double distribution[256];
};

std::shared_ptr<Gray> gray() {
  auto g = std::make_shared<Gray>();
  g->image = picture(1, 3);
  g->out.resize(g->image.size());
  return g;
}

Routine tile() {
  const auto g = gray();
  auto run = [g](auto fn) {
    return [g, fn] { fn(g->image.data(), kWidth, kHeight, 0, 79, 0, 44, 0.01, g->distribution); };
  };
  return {"tile-80x45", run(frame::regionCumulativeDistribution),
          run(frame::plain::regionCumulativeDistribution)};
}

// The picture as a fade sees it: `fade` a gradient at a sixteenth of its
// levels (a frame fading to black), `faded4` and `faded1` the picture at
// 4/16 and 1/16 of its levels; `picture` the picture itself.
std::shared_ptr<Gray> faded_gray(const std::string& kind) {
  auto g = gray();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t& p = g->image[static_cast<std::size_t>(y) * kWidth + x];
      if (kind == "fade") p = static_cast<uint8_t>(((x / 9 + y / 5) % 200 + 20) / 16);
      if (kind == "faded4") p = static_cast<uint8_t>(p * 4 / 16);
      if (kind == "faded1") p = static_cast<uint8_t>(p / 16);
    }
  }
  return g;
}

Routine equalisation(const std::string& kind, double clip, const std::string& name) {
  const auto g = faded_gray(kind);
  auto run = [g, clip](auto fn) {
    return [g, clip, fn] { fn(g->image.data(), kWidth, kHeight, clip, 8, 8, g->out.data()); };
  };
  return {name, run(frame::adapthisteq), run(frame::plain::adapthisteq)};
}

Routine combine() {
  auto g = gray();
  auto second = std::make_shared<std::vector<uint8_t>>(picture(1, 4));
  auto run = [g, second](auto fn) {
    return [g, second, fn] {
      fn(g->image.data(), second->data(), kWidth, kHeight, 100, g->out.data());
    };
  };
  return {"combine", run(frame::combine_results), run(frame::plain::combine_results)};
}

struct Labels {
  std::vector<int32_t> labels, min_row, max_row, min_col, max_col, pixel_count;
  std::vector<float> ages, min_age;
  int32_t count = 0;
};

// About 300 blobs: discs of radius 4 to 15 on a grid, labelled in order,
// with ages of the sample each pixel first turned to ink.
std::shared_ptr<Labels> blobs() {
  auto l = std::make_shared<Labels>();
  const std::size_t n = static_cast<std::size_t>(kWidth) * kHeight;
  l->labels.assign(n, 0);
  l->ages.resize(n);
  std::mt19937 rng(5);
  for (auto& a : l->ages) a = static_cast<float>(rng() % 24);
  for (int cy = 12; cy < kHeight; cy += 25) {
    for (int cx = 12; cx < kWidth; cx += 32) {
      const int r = 4 + static_cast<int>(rng() % 12);
      ++l->count;
      for (int y = std::max(0, cy - r); y <= std::min(kHeight - 1, cy + r); ++y) {
        for (int x = std::max(0, cx - r); x <= std::min(kWidth - 1, cx + r); ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
            l->labels[static_cast<std::size_t>(y) * kWidth + x] = l->count;
          }
        }
      }
    }
  }
  for (auto* v : {&l->min_row, &l->max_row, &l->min_col, &l->max_col, &l->pixel_count}) {
    v->resize(l->count);
  }
  l->min_age.resize(l->count);
  return l;
}

Routine boundaries() {
  const auto l = blobs();
  auto run = [l](auto fn) {
    return [l, fn] {
      fn(l->labels.data(), l->ages.data(), kWidth, kHeight, l->count, l->min_row.data(),
         l->max_row.data(), l->min_col.data(), l->max_col.data(), l->pixel_count.data(),
         l->min_age.data());
    };
  };
  return {"boundaries", run(frame::CC_AgeBoundaries), run(frame::plain::CC_AgeBoundaries)};
}

}  // namespace

void add_frame_routines(std::vector<Routine>& routines) {
  routines.push_back(motion(1));
  routines.push_back(motion(4));
  routines.push_back(tile());
  routines.push_back(equalisation("picture", 0.01, "adapthisteq-8x8"));
  // Fades, for their counts beside the picture's: no frame of a fade may
  // cost more than the textured picture.
  // The picture at clip 0.01 is the row above.
  for (const char* kind : {"picture", "fade", "faded4", "faded1"})
    for (const char* clip : {"1e-6", "0.01"})
      if (std::string(kind) != "picture" || std::string(clip) != "0.01")
        routines.push_back(
            equalisation(kind, std::stod(clip), std::string("adapthisteq-") + kind + "-" + clip));
  routines.push_back(combine());
  routines.push_back(boundaries());
}

}  // namespace tavrola::count
