// The chain the demo host runs, as a host would: per sampled frame the
// motion box against the sample before (the moving speaker), adaptive
// equalisation, a binarisation of its own merged with the dark pixels, and
// the age of every ink pixel (the first sample in which it was ink); at the
// end a labelling of its own of the last frame's ink, the boundaries, sizes
// and ages of the labels, and which of them are the writing on the board.
// Here are the chain's settings, the records its stages pass on, and the
// stages the host computes itself around the library calls.
#ifndef TAVROLA_DEMO_CHAIN_H
#define TAVROLA_DEMO_CHAIN_H

#include <cstdint>
#include <filesystem>
#include <vector>

#include "demo_image.h"
#include "demo_libraries.h"
#include "demo_video.h"

namespace demo {

// Equalisation: clip limit and tiles.
constexpr double kClipLimit = 0.01;
constexpr int kTilesX = 8;
constexpr int kTilesY = 6;
// Merge: ink is dark in the binarisation and below this in the equalised frame.
constexpr uint8_t kDarkLevel = 120;
// Motion: threshold and grid step.
constexpr int kMotionThreshold = 25;
constexpr int kMotionStep = 2;
// Feature vectors: side of a component image, scan lines per direction,
// grid side, and the vector's length.
constexpr int kSide = 32;
constexpr int kLines = 3;
constexpr int kGrid = 4;
constexpr int kFeatureLength = 1 + 5 + 3 * (kLines + kLines) + kGrid * kGrid;  // 40

// Small user frames get fewer tiles: every tile needs at least one pixel.
int tiles_across(const Image& gray);
int tiles_down(const Image& gray);

// The ink stages of one gray frame.
struct InkStages {
  Image equalised, binarised, merged;
};

// adapthisteq, the local-mean binarisation and combine_results on `gray`;
// merged is 255 on ink.
InkStages find_ink(const Libraries& libs, const Image& gray);

// Two-pass 8-connected labelling of the pixels above 128; labels 1..count in
// order of first appearance in scan order. Returns count.
int label_components(const Image& ink, std::vector<int32_t>& labels);

struct Component {
  int32_t label;
  int32_t min_row, max_row, min_col, max_col, pixels;
  float first_seen;
  int width() const { return max_col - min_col + 1; }
  int height() const { return max_row - min_row + 1; }
};

// An inclusive box; min above max when there is none.
struct Box {
  int min_col, max_col, min_row, max_row;
  bool contains(const Component& c, int margin) const {
    return c.min_col >= min_col - margin && c.max_col <= max_col + margin &&
           c.min_row >= min_row - margin && c.max_row <= max_row + margin;
  }
};
constexpr Box kNoBox{1, 0, 1, 0};

// The component's pixels scaled into a square of side `side` (keeping the
// aspect ratio, centred); an output pixel is ink when any source pixel that
// falls into it belongs to the component.
std::vector<uint8_t> normalise_component(const std::vector<int32_t>& labels, int image_width,
                                         const Component& c, int side);

// The motion of one sample against the one before.
struct MotionRow {
  int sample;
  int64_t frame;
  double seconds;   // NaN for frames without a time
  int32_t changed;  // -1 for the first sample: nothing before it
  double box[4], centre[2], spread[2];
};

// The per-sample stages over a recording: motion and ink of each sample as
// it comes, the ages of the ink, and the sample's picture with its motion
// box in out/frames.
struct Chain {
  Chain(const Libraries& l, std::filesystem::path o) : libs(l), out(std::move(o)) {}
  const Libraries& libs;
  std::filesystem::path out;
  std::vector<MotionRow> motion;
  Image last;
  InkStages stages;
  std::vector<float> ages;
  std::vector<bool> seen;
  Box speaker = kNoBox;  // where something moved last: the speaker
  int count = 0;

  // Runs the per-sample stages on `sample`; throws when its frame differs in
  // size or kind from the first.
  void add(Sample sample, bool timed);
};

// A label of the last frame with what became of it.
struct Labelled {
  Component component;
  const char* status;            // "board", "small" or "speaker"
  std::vector<double> features;  // board components only
};

// The components of the last frame's ink.
struct Components {
  std::vector<int32_t> labels;   // the label image, 0 for background
  int count = 0;                 // labels 1..count
  std::vector<Labelled> all;     // every label, in label order
  std::vector<Component> board;  // the writing on the board, in label order until ordered
  int small = 0, speaker_parts = 0;
  std::vector<std::vector<uint8_t>> normalised;  // board's component images, once ordered
};

// Labels the last frame's ink, takes the labels' boundaries and ages from
// CC_AgeBoundaries and sets aside specks below 25 pixels and the parts
// inside the box where the speaker last moved.
Components label_last_frame(const Chain& chain);

// Orders the board components most nearly square first (the first is shown
// in full: it fills its normalised image best) and makes their kSide x kSide
// component images.
void normalise_board(Components& components, int image_width);

}  // namespace demo

#endif
