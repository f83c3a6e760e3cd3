// The demo host's pictures: the motion box drawn on a frame, labels in
// colour, component images side by side, and the contact sheet that shows
// the last sample's stages in the chain's order.
#ifndef TAVROLA_DEMO_SHEET_H
#define TAVROLA_DEMO_SHEET_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_chain.h"
#include "demo_image.h"

namespace demo {

// The box's outline in red, its coordinates multiplied by `scale`; nothing
// for no box.
void draw_box(Image& image, const Box& box, double scale, int thickness);

// Every label in a bright colour of its own, background black (RGB).
Image label_picture(const std::vector<int32_t>& labels, int w, int h);

// Component images (kSide x kSide) in rows of `per_row`, a 1-pixel frame
// around each; at most `limit` of them.
Image mosaic(const std::vector<std::vector<uint8_t>>& images, int per_row, size_t limit);

// Panels and frame pictures are at most 480 x 360, the frame's shape kept:
// six of them side by side fit a wide screen, and a long recording's
// sampled frames stay small on disk.
int panel_width(const Image& frame);
int panel_height(const Image& frame);

// The full-size pictures of the last sample's stages (motion, equalised,
// binarised, merged, labels, components) and the contact sheet, in
// chain.out; returns the contact sheet's file name. `source_name` goes
// into the sheet's title.
std::filesystem::path write_stage_pictures(const Chain& chain, const Components& components,
                                           const std::string& source_name);

}  // namespace demo

#endif
