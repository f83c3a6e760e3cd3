// The stages the demo host computes itself around the library calls: its
// local-mean binarisation, its labelling, the scaling of a component into
// a component image, and the chain over the samples of a recording.
#include "demo_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "demo_sheet.h"

namespace demo {

namespace {

// Half side of the local-mean window: 10 pixels at 240 rows, in proportion
// above, so that the window stays wider than a stroke at any resolution.
int local_window(const Image& gray) {
  // The window is 2r + 1 pixels wide: 240 rows give r = 10 and 21 pixels, 720 rows give r = 30 and
  // 61. Smaller frames keep r = 10.
  return std::max(10, int(std::lround(10.0 * gray.height / 240)));
}
constexpr int kLocalOffset = 16;  // how much darker than its surround ink is

// Local-mean binarisation: 0 (ink) where a pixel is clearly darker than the
// mean of its neighbourhood, 255 elsewhere. Summed-area table, so any window.
Image local_binarisation(const Image& gray) {
  const int w = gray.width, h = gray.height, r = local_window(gray);
  // The table has an extra row and column of zeros, so a window touching the top or left edge
  // needs no special case. Entry (x, y) sums the pixels strictly above and left of it.
  std::vector<int64_t> sum(size_t(w + 1) * (h + 1), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      sum[size_t(x + 1) + size_t(w + 1) * (y + 1)] =
          gray.at(x, y) + sum[size_t(x) + size_t(w + 1) * (y + 1)] +
          sum[size_t(x + 1) + size_t(w + 1) * y] - sum[size_t(x) + size_t(w + 1) * y];
    }
  }
  Image out(w, h, 1, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Windows are half-open and clipped at the borders, and the area counts just the pixels left
      // inside. With r = 10 a corner pixel is compared with the mean of 11 x 11 = 121 pixels, not
      // with a full window padded by zeros.
      const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
      const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
      const int64_t total =
          sum[size_t(x1) + size_t(w + 1) * y1] - sum[size_t(x0) + size_t(w + 1) * y1] -
          sum[size_t(x1) + size_t(w + 1) * y0] + sum[size_t(x0) + size_t(w + 1) * y0];
      const int64_t area = int64_t(x1 - x0) * (y1 - y0);
      // Multiplying by the area instead of dividing the total keeps the test exact. With a mean of
      // 200, a pixel of 183 becomes ink (199 < 200) and one of 184 does not.
      if (int64_t(gray.at(x, y) + kLocalOffset) * area < total) out.at(x, y) = 0;
    }
  }
  return out;
}

}  // namespace

int tiles_across(const Image& gray) { return std::min(kTilesX, gray.width); }
int tiles_down(const Image& gray) { return std::min(kTilesY, gray.height); }

InkStages find_ink(const Libraries& libs, const Image& gray) {
  InkStages s;
  s.equalised = Image(gray.width, gray.height, 1);
  if (libs.equalise(gray.pixels.data(), gray.width, gray.height, kClipLimit, tiles_across(gray),
                    tiles_down(gray), s.equalised.pixels.data()) != 0) {
    throw std::runtime_error("adapthisteq refused the image");
  }
  // The binarisation reads the equalised image, not the gray one, so kLocalOffset is measured in
  // equalised levels. Both images must be ready before the merge, which takes ink as 0 and gives
  // it back as 255.
  s.binarised = local_binarisation(s.equalised);
  s.merged = Image(gray.width, gray.height, 1);
  libs.merge(s.binarised.pixels.data(), s.equalised.pixels.data(), gray.width, gray.height,
             kDarkLevel, s.merged.pixels.data());
  return s;
}

// Union-find; the second pass renumbers the roots in scan order.
int label_components(const Image& ink, std::vector<int32_t>& labels) {
  const int w = ink.width, h = ink.height;
  labels.assign(size_t(w) * h, 0);
  // Entry 0 stands for the background and is its own parent, so provisional labels start at 1 and
  // index this vector directly.
  std::vector<int32_t> parent(1, 0);
  // Each step also hangs the node on its grandparent, which keeps later searches short.
  auto find = [&](int32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (ink.at(x, y) <= 128) continue;
      int32_t best = 0;
      // These are the four neighbours that scan order has already labelled. The other four look
      // back at this pixel when their own turn comes.
      const int neighbours[4][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
      for (const auto& n : neighbours) {
        const int nx = x + n[0], ny = y + n[1];
        if (nx < 0 || ny < 0 || nx >= w) continue;
        const int32_t l = labels[size_t(nx) + size_t(w) * ny];
        if (l == 0) continue;
        if (best == 0) {
          best = find(l);
        } else {
          const int32_t a = find(l), b = find(best);
          // The smaller root wins, so a parent is never above its child and no cycle can form. In
          // a U shape the arms start as 1 and 2; where they meet, parent[2] becomes 1.
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
          best = std::min(a, b);
        }
      }
      if (best == 0) {
        best = int32_t(parent.size());
        parent.push_back(best);
      }
      labels[size_t(x) + size_t(w) * y] = best;
    }
  }
  // Indexed by root, with 0 for a root not met yet. If the roots left over are 1 and 3, they
  // become 1 and 2, so the final labels have no gaps and can index arrays of length count.
  std::vector<int32_t> final_label(parent.size(), 0);
  int32_t count = 0;
  for (int32_t& l : labels) {
    if (l == 0) continue;
    const int32_t root = find(l);
    if (final_label[root] == 0) final_label[root] = ++count;
    l = final_label[root];
  }
  return count;
}

std::vector<uint8_t> normalise_component(const std::vector<int32_t>& labels, int image_width,
                                         const Component& c, int side) {
  // The longer side sets the scale and the shorter one is centred. A 10 x 20 component from column
  // 5 gives extent 20, x_origin 0 and, at side 32, scale 0.625, so it fills output columns 8 to
  // 23.
  const int extent = std::max(c.width(), c.height());
  const double x_origin = c.min_col - (extent - c.width()) / 2.0;
  const double y_origin = c.min_row - (extent - c.height()) / 2.0;
  const double scale = double(extent) / side;
  std::vector<uint8_t> out(size_t(side) * side, 0);
  for (int v = 0; v < side; ++v) {
    const int y0 = int(std::floor(y_origin + v * scale));
    // Rounding outwards lets a source row on the border of two cells count in both, so thin
    // strokes survive shrinking.
    const int y1 = std::max(y0 + 1, int(std::ceil(y_origin + (v + 1) * scale)));
    for (int u = 0; u < side; ++u) {
      const int x0 = int(std::floor(x_origin + u * scale));
      const int x1 = std::max(x0 + 1, int(std::ceil(x_origin + (u + 1) * scale)));
      bool hit = false;
      // Centring can put the square outside the image; clipping to the component's box keeps the
      // label index valid.
      for (int y = std::max(y0, c.min_row); y < std::min(y1, c.max_row + 1) && !hit; ++y) {
        for (int x = std::max(x0, c.min_col); x < std::min(x1, c.max_col + 1) && !hit; ++x) {
          // Another component may reach into this box, so the label is compared, not just tested
          // for ink.
          hit = labels[size_t(x) + size_t(image_width) * y] == c.label;
        }
      }
      if (hit) out[size_t(u) + size_t(side) * v] = 255;
    }
  }
  return out;
}

void Chain::add(Sample sample, bool timed) {
  Image& frame = sample.frame;
  // The first frame fixes the size, because ages and seen hold one entry per pixel for the whole
  // recording.
  if (count == 0) {
    ages.assign(size_t(frame.width) * frame.height, 0.0f);
    seen.assign(ages.size(), false);
  } else if (frame.width != last.width || frame.height != last.height ||
             frame.channels != last.channels) {
    throw std::runtime_error("frame " + std::to_string(count) +
                             " differs in size or kind from the first");
  }
  MotionRow row{count, sample.frame_number, timed ? sample.seconds : NAN, -1, {}, {}, {}};
  Box box = kNoBox;
  if (count > 0) {
    row.changed =
        libs.motion(last.pixels.data(), frame.pixels.data(), frame.width, frame.height,
                    frame.channels, kMotionThreshold, kMotionStep, row.box, row.centre, row.spread);
    // Without a change the sample gets no box, but speaker keeps the last one found, which
    // label_last_frame needs.
    if (row.changed > 0) {
      box = Box{int(row.box[0]), int(row.box[1]), int(row.box[2]), int(row.box[3])};
      speaker = box;
    }
  }
  motion.push_back(row);

  // Ink per sample; the age of a pixel is the first sample in which it was ink.
  stages = find_ink(libs, to_gray(frame));
  // An age is written once, so ink that is covered and shows again keeps its first sample. Pixels
  // that were never ink stay at 0, the same value as ink of the first sample; seen tells them
  // apart.
  for (size_t i = 0; i < ages.size(); ++i) {
    if (stages.merged.pixels[i] > 128 && !seen[i]) {
      seen[i] = true;
      ages[i] = float(count);
    }
  }
  // The box is drawn on a scaled copy, so it cannot show up as motion in the next comparison.
  Image picture = scaled(frame, panel_width(frame), panel_height(frame));
  draw_box(picture, box, double(picture.width) / frame.width, 1);
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04d", count);
  write_picture(out / "frames" / name, picture);
  // The frame is moved away only after its last use above. Until the increment, count is this
  // sample's index.
  last = std::move(frame);
  ++count;
}

Components label_last_frame(const Chain& chain) {
  const Image& last = chain.last;
  Components found;
  // The stages and last were left by the same call of add, so labels, ages and frame size agree.
  // At least one sample must have been added.
  found.count = label_components(chain.stages.merged, found.labels);
  const int count = found.count;
  // The entry for label l sits at index l - 1 in these arrays.
  std::vector<int32_t> min_row(count), max_row(count), min_col(count), max_col(count),
      pixels(count);
  std::vector<float> min_age(count);
  chain.libs.boundaries(found.labels.data(), chain.ages.data(), last.width, last.height, count,
                        min_row.data(), max_row.data(), min_col.data(), max_col.data(),
                        pixels.data(), min_age.data());

  // Components of the board: not specks, not inside the speaker's box.
  for (int l = 0; l < count; ++l) {
    const Component c{l + 1, min_row[l], max_row[l], min_col[l], max_col[l], pixels[l], min_age[l]};
    const char* status = "board";
    // Size is tested first, so a speck inside the speaker's box counts as small, not as a speaker
    // part.
    if (c.pixels < 25) {
      status = "small";
      ++found.small;
    } else if (chain.speaker.contains(c, 4)) {
      status = "speaker";
      ++found.speaker_parts;
    } else {
      found.board.push_back(c);
    }
    found.all.push_back({c, status, {}});
  }
  return found;
}

void normalise_board(Components& found, int image_width) {
  // Squareness is 1 for a square and 0.25 for 10 x 40. The stable sort keeps label order among
  // equals, so the output is repeatable.
  std::stable_sort(
      found.board.begin(), found.board.end(), [](const Component& a, const Component& b) {
        auto squareness = [](const Component& c) {
          return double(std::min(c.width(), c.height())) / std::max(c.width(), c.height());
        };
        return squareness(a) > squareness(b);
      });
  found.normalised.clear();
  // Built after the sort, so normalised[i] belongs to board[i]; reordering board later would break
  // that pairing.
  for (const Component& c : found.board)
    found.normalised.push_back(normalise_component(found.labels, image_width, c, kSide));
}

}  // namespace demo
