// Pictures and the contact sheet: colours for labels, the component images
// laid out to fill a panel, and the panels side by side under a title.
#include "demo_sheet.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

// Turns the results of the last sample into picture files and one summary sheet.
// write_stage_pictures drives the rest: it writes the full-size stages first, then builds six
// panels of one common size from the same images and hands them to contact_sheet. Five panels are
// scaled copies of stages; the sixth comes from components_panel, which picks an enlargement for
// the images that mosaic tiles. Nothing is kept between calls, and the chain and its components
// are only read.
constexpr Rgb kBoxColour{255, 40, 40};

// A bright colour per label, neighbouring labels far apart in hue.
Rgb label_colour(int32_t label) {
  // Multiplying by the golden ratio's fraction spreads successive labels around the colour wheel.
  // Label 1 gives hue 3.71, so sector 3 and {64, 119, 255}, a blue; label 2 gives 1.42, so sector
  // 1 and {175, 255, 64}, a yellow-green.
  const double hue = std::fmod(label * 0.6180339887, 1.0) * 6;
  const int sector = int(hue);
  const double f = hue - sector;
  // One channel is at 255 and none falls below 64, so no label can be mistaken for the black
  // background.
  const uint8_t hi = 255, lo = 64, up = uint8_t(lo + (hi - lo) * f),
                down = uint8_t(hi - (hi - lo) * f);
  switch (sector) {
    case 0:
      return {hi, up, lo};
    case 1:
      return {down, hi, lo};
    case 2:
      return {lo, hi, up};
    case 3:
      return {lo, down, hi};
    case 4:
      return {up, lo, hi};
    default:
      return {hi, lo, down};
  }
}

// Nearest-neighbour enlargement by a whole factor, which keeps the component
// images' pixels square and sharp.
Image enlarged(const Image& image, int factor) {
  Image out(image.width * factor, image.height * factor, image.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < image.channels; ++c)
        out.at(x, y, c) = image.at(x / factor, y / factor, c);
  return out;
}

struct Panel {
  std::string caption;
  Image image;  // RGB, the panel's size
};

// The component images laid out to fill a panel: the largest whole
// enlargement at which all fit, else as many as fit at their own size.
Panel components_panel(const std::vector<std::vector<uint8_t>>& images, int width, int height) {
  constexpr int cell = kSide + 2;
  const int n = int(images.size());
  int factor = 1, per_row = std::max(1, width / cell);
  // Tries the largest factor first and stops at the first that fits. If a cell were 30 pixels, 20
  // images in 480 x 360 would fail at factor 4 (4 across, 5 rows, 600 high) and fit at 3 (5
  // across, 4 rows, 360 high).
  for (int f = 8; f >= 1; --f) {
    const int across = width / (cell * f);
    if (across >= 1 && ((n + across - 1) / across) * cell * f <= height) {
      factor = f;
      per_row = across;
      break;
    }
  }
  // Cuts images only when no factor fitted; otherwise the rows that fit already hold all n. At
  // least one row and one column are kept even in a panel smaller than a cell.
  const size_t shown = std::min<size_t>(n, size_t(per_row) * std::max(1, height / (cell * factor)));
  Panel panel{"6 components: " + std::to_string(n), Image(width, height, 3, 40)};
  if (shown < size_t(n)) panel.caption += " (" + std::to_string(shown) + " shown)";
  if (n == 0) {
    draw_text(panel.image, 8, 8, "none on the board", {200, 200, 200}, 1);
    return panel;
  }
  const Image tiles = enlarged(to_rgb(mosaic(images, per_row, shown)), factor);
  paste(panel.image, tiles, (width - tiles.width) / 2, (height - tiles.height) / 2);
  return panel;
}

// The panels side by side under a title, each with its caption above it.
Image contact_sheet(const std::string& title, const std::vector<Panel>& panels) {
  constexpr int margin = 10, gap = 8;
  // The first panel sets the size for all, so the list must not be empty and its images must be
  // equally large.
  const int pw = panels[0].image.width, ph = panels[0].image.height;
  // One caption too wide at scale 2 switches every caption to scale 1, which keeps the caption row
  // uniform.
  int font = 2;
  for (const Panel& p : panels) {
    if (text_width(p.caption, 2) > pw) font = 1;
  }
  const int title_height = 7 * 2 + 12, caption_height = 7 * font + 8;
  Image sheet(2 * margin + int(panels.size()) * pw + (int(panels.size()) - 1) * gap,
              margin + title_height + caption_height + ph + margin, 3, 24);
  draw_text(sheet, margin, margin, title, {255, 255, 255}, 2);
  for (size_t i = 0; i < panels.size(); ++i) {
    const int x = margin + int(i) * (pw + gap), y = margin + title_height;
    draw_text(sheet, x, y, panels[i].caption, {230, 230, 150}, font);
    paste(sheet, panels[i].image, x, y + caption_height);
  }
  return sheet;
}

double panel_scale(const Image& frame) {
  // The 1.0 keeps small frames from being enlarged. A 1920 x 1080 frame gets min(0.25, 0.33) =
  // 0.25, hence a 480 x 270 panel.
  return std::min({1.0, 480.0 / frame.width, 360.0 / frame.height});
}

}  // namespace

int panel_width(const Image& frame) {
  // A very long, thin frame could round to 0 on one side; the floor of 1 keeps the panel a real
  // image.
  return std::max(1, int(std::lround(frame.width * panel_scale(frame))));
}
int panel_height(const Image& frame) {
  return std::max(1, int(std::lround(frame.height * panel_scale(frame))));
}

void draw_box(Image& image, const Box& box, double scale, int thickness) {
  // An empty box is recognised by its columns alone: the minimum lies beyond the maximum.
  if (box.min_col > box.max_col) return;
  draw_rectangle(image, int(box.min_col * scale), int(box.max_col * scale),
                 int(box.min_row * scale), int(box.max_row * scale), kBoxColour, thickness);
}

Image label_picture(const std::vector<int32_t>& labels, int w, int h) {
  Image out(w, h, 3);
  // Labels are read row by row, one per pixel, so there must be no more than w * h of them.
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == 0) continue;
    const Rgb c = label_colour(labels[i]);
    out.pixels[3 * i] = c.r;
    out.pixels[3 * i + 1] = c.g;
    out.pixels[3 * i + 2] = c.b;
  }
  return out;
}

Image mosaic(const std::vector<std::vector<uint8_t>>& images, int per_row, size_t limit) {
  const int n = int(std::min(limit, images.size()));
  // Rounds up to whole rows, with one blank row when there are no images; per_row must be at least
  // 1.
  const int rows = std::max(1, (n + per_row - 1) / per_row);
  Image out(per_row * (kSide + 2), rows * (kSide + 2), 1, 96);
  for (int i = 0; i < n; ++i) {
    // The extra 1 skips the cell's own border, so the gray fill shows as two pixels between
    // neighbouring images.
    const int ox = (i % per_row) * (kSide + 2) + 1, oy = (i / per_row) * (kSide + 2) + 1;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) out.at(ox + x, oy + y) = images[i][size_t(x) + kSide * y];
  }
  return out;
}

std::filesystem::path write_stage_pictures(const Chain& chain, const Components& components,
                                           const std::string& source_name) {
  const Image& last = chain.last;
  const InkStages& stages = chain.stages;
  const std::vector<std::vector<uint8_t>>& normalised = components.normalised;
  const std::filesystem::path& out = chain.out;
  const int samples = chain.count;
  const std::vector<int32_t>& labels = components.labels;
  const int count = components.count;

  // Full-size pictures of the last frame's stages, then the contact sheet.
  const Image label_colours = label_picture(labels, last.width, last.height);
  // Drawn on a copy, because the sheet's first panel scales the unmarked frame and gets its own
  // box.
  Image motion_picture = last;
  // Thickness grows with the frame, 1 pixel at 320 wide and 6 at 1920, so that the outline stays
  // visible.
  draw_box(motion_picture, chain.speaker, 1.0, std::max(1, last.width / 320));
  write_picture(out / "motion", motion_picture);
  write_picture(out / "equalised", stages.equalised);
  write_picture(out / "binarised", stages.binarised);
  write_picture(out / "merged", stages.merged);
  write_picture(out / "labels", label_colours);
  write_picture(out / "components", mosaic(normalised, 8, normalised.size()));

  const int pw = panel_width(last), ph = panel_height(last);
  auto panel = [&](const std::string& caption, const Image& image) {
    // Converting to RGB lets single-channel stages share the sheet with colour ones.
    return Panel{caption, to_rgb(scaled(image, pw, ph))};
  };
  std::vector<Panel> panels;
  panels.push_back(panel("1 sample " + std::to_string(samples - 1) + " + motion box", last));
  draw_box(panels.back().image, chain.speaker, double(pw) / last.width, 2);
  panels.push_back(panel("2 equalised", stages.equalised));
  panels.push_back(panel("3 binarised", stages.binarised));
  panels.push_back(panel("4 merged", stages.merged));
  panels.push_back(panel("5 labels: " + std::to_string(count), label_colours));
  draw_box(panels.back().image, chain.speaker, double(pw) / last.width, 1);
  panels.push_back(components_panel(normalised, pw, ph));
  const std::string title = "tavrola: " + source_name + ", " + std::to_string(samples) +
                            " samples, " + std::to_string(last.width) + " x " +
                            std::to_string(last.height);
  return write_picture(out / "contact_sheet", contact_sheet(title, panels));
}

}  // namespace demo
