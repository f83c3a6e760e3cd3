// The demo host's reports on standard output and its CSV tables.
#include "demo_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>

namespace demo {

namespace {

// NaN stands for "no value" and becomes an empty CSV cell; other values get up to ten significant
// digits.
std::string number(double v) {
  if (std::isnan(v)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

void report_tile_distribution(const Libraries& libs, const Image& gray) {
  // The bounds passed to the export are inclusive, hence the -1: a width of 640 split into 8 tiles
  // would give columns 0-79.
  const int last_column = gray.width / tiles_across(gray) - 1;
  const int last_row = gray.height / tiles_down(gray) - 1;
  double plain[256], clipped[256];
  libs.tile_distribution(gray.pixels.data(), gray.width, gray.height, 0, last_column, 0, last_row,
                         0.0, plain);
  libs.tile_distribution(gray.pixels.data(), gray.width, gray.height, 0, last_column, 0, last_row,
                         kClipLimit, clipped);
  std::printf("\n== Top-left tile mapping, columns 0-%d rows 0-%d (regionCumulativeDistribution)\n",
              last_column, last_row);
  std::printf("   value          0      64     128     160     192     224     255\n");
  // These levels must stay in step with the column headings printed just above.
  const int values[] = {0, 64, 128, 160, 192, 224, 255};
  std::printf("   no clipping ");
  for (int v : values) std::printf(" %7.4f", plain[v]);
  std::printf("\n   clip %.2f   ", kClipLimit);
  for (int v : values) std::printf(" %7.4f", clipped[v]);
  std::printf("\n");
}

// Prints the half-open range from..to-1, so neighbouring calls can share a bound.
void print_vector(const char* title, const double* v, int from, int to) {
  std::printf("   %-26s", title);
  for (int i = from; i < to; ++i) std::printf(" %8.4f", v[i]);
  std::printf("\n");
}

// Calls each block export on its own and checks it against the slots that
// get_cc_features filled, bit for bit.
bool blocks_agree(const Libraries& libs, const uint8_t* cc, const double* vector) {
  double blocks[kFeatureLength];
  // Starting from a copy lets slot 0, the host's aspect ratio, which comes from none of the block
  // exports, compare equal in the memcmp over the whole vector.
  std::memcpy(blocks, vector, sizeof blocks);
  libs.stats(cc, kSide, blocks, 1);
  // Horizontal crossings start at slot 6 and vertical ones 3 * kLines later: with three lines each
  // way that is slots 6-14 and 15-23, and the grid follows at 6 + 18 = 24.
  libs.crossings_direction(cc, kSide, blocks, 6, kLines, 1);
  libs.crossings_direction(cc, kSide, blocks, 6 + 3 * kLines, kLines, 0);
  double crossings[6 * kLines];
  // This export fills both directions in one call. It writes to its own buffer from offset 0,
  // which is why the comparison below starts at vector + 6.
  libs.crossings(cc, kSide, crossings, 0, kLines, kLines);
  libs.grid(cc, kSide, blocks, 6 + 6 * kLines, kGrid, 1.0);
  return std::memcmp(blocks, vector, sizeof blocks) == 0 &&
         std::memcmp(crossings, vector + 6, sizeof crossings) == 0;
}

// Feature vectors of every board component (slot 0 the aspect ratio), each
// checked against the block exports called on their own.
std::vector<std::vector<double>> report_features(const Libraries& libs,
                                                 const std::vector<Component>& components,
                                                 const std::vector<std::vector<uint8_t>>& images) {
  std::printf("\n== Feature vectors of %d x %d component images (get_cc_features)\n", kSide, kSide);
  std::printf(
      "   slot 0 aspect ratio (host), 1-5 statistics, 6-14 horizontal and 15-23 vertical\n"
      "   crossings (%d lines each: run code, first, last run centre), 24-39 %d x %d grid\n",
      kLines, kGrid, kGrid);
  bool all_agree = true;
  std::vector<std::vector<double>> vectors;
  for (size_t i = 0; i < components.size(); ++i) {
    std::vector<double> v(kFeatureLength);
    // Taken from the component's box, because the images are all kSide x kSide and no longer show
    // the proportions.
    v[0] = double(components[i].width()) / components[i].height();
    libs.features(images[i].data(), kSide, 1, 1, kLines, kLines, kGrid, 1.0, v.data());
    // The call stands left of && so that every component is checked, even after an earlier one
    // disagreed.
    all_agree = blocks_agree(libs, images[i].data(), v.data()) && all_agree;
    // The first component is printed in full, the next kReportLines get one line each, and then a
    // single line counts the rest. All vectors are still computed and returned.
    if (i == 0) {
      std::printf("   component %d:\n", components[i].label);
      print_vector("aspect, mean x/y, var x/y, cov", v.data(), 0, 6);
      print_vector("horizontal run codes", v.data(), 6, 9);
      print_vector("  first / last centres", v.data(), 9, 15);
      print_vector("vertical run codes", v.data(), 15, 18);
      print_vector("  first / last centres", v.data(), 18, 24);
      // The literals 24 and 28 assume three crossing lines and a grid four wide: row 2 prints
      // slots 32-35. Changing kLines or kGrid means changing them and the printed slot ranges too.
      for (int r = 0; r < kGrid; ++r)
        print_vector(r == 0 ? "grid rows" : "", v.data(), 24 + kGrid * r, 28 + kGrid * r);
    } else if (i <= kReportLines) {
      std::printf(
          "   component %-3d mean (%7.4f, %7.4f)  var (%6.4f, %6.4f)  runs h %.1f %.1f %.1f\n",
          components[i].label, v[1], v[2], v[3], v[4], v[6], v[7], v[8]);
    } else if (i == kReportLines + 1) {
      std::printf("   ... %zu more in components.csv\n", components.size() - i);
    }
    vectors.push_back(std::move(v));
  }
  std::printf(
      "   block exports (compute_stats_CPU, compute_crossings_CPU[_direction],\n"
      "   compute_2d_histogram_CPU) agree with get_cc_features bit for bit: %s\n",
      all_agree ? "yes" : "NO");
  return vectors;
}

void report_shape_contexts(const Libraries& libs, const Component& c,
                           const std::vector<uint8_t>& cc) {
  // Shape contexts count pixels of value 0, so the component is drawn dark
  // on a light ground for them.
  std::vector<uint8_t> dark(cc.size());
  std::vector<shape_context_point> points;
  for (size_t i = 0; i < cc.size(); ++i) dark[i] = uint8_t(255 - cc[i]);
  std::vector<size_t> ink;
  for (size_t i = 0; i < cc.size(); ++i)
    if (cc[i] > 128) ink.push_back(i);
  for (size_t k = 0; k < 6 && !ink.empty(); ++k) {
    // Spreads six points evenly over the ink in row order: 60 ink pixels give entries 0, 10, 20,
    // 30, 40 and 50. With fewer than six, some points repeat: three give 0, 0, 1, 1, 2, 2.
    const size_t i = ink[k * ink.size() / 6];
    // Pixel indices run row by row, so the remainder is x and the quotient y. The 12 is the radius
    // named in the printout.
    points.push_back({int32_t(i % kSide), int32_t(i / kSide), 12});
  }
  constexpr int kRings = 5, kSectors = 12;
  // One block of 5 x 12 = 60 values per point, ordered by ring and then sector: point 1, ring 2,
  // sector 3 is at 60 + 24 + 3 = 87.
  std::vector<float> histograms(points.size() * kRings * kSectors, 0.0f);
  libs.shape_contexts(dark.data(), kSide, kSide, kRings, kSectors, 0, points.data(),
                      int32_t(points.size()), histograms.data());
  std::printf("\n== Shape contexts of component %d (compute_shape_contexts_CPU)\n", c.label);
  std::printf("   %zu points on the ink, radius 12, %d logarithmic rings x %d sectors\n",
              points.size(), kRings, kSectors);
  // A component without ink has no points, and the lines below read points[0].
  if (points.empty()) return;
  std::printf("   point (%d, %d), share of the disc's ink per ring (rows) and sector (columns):\n",
              points[0].x, points[0].y);
  for (int d = 0; d < kRings; ++d) {
    std::printf("   ring %d ", d);
    for (int a = 0; a < kSectors; ++a) std::printf(" %5.3f", histograms[size_t(d) * kSectors + a]);
    std::printf("\n");
  }
  for (size_t p = 0; p < points.size(); ++p) {
    const float* block = histograms.data() + p * kRings * kSectors;
    // The 0.0 start value makes accumulate add the floats in double precision.
    const double total = std::accumulate(block, block + kRings * kSectors, 0.0);
    std::printf("   point %zu at (%2d, %2d): block sums to %.6f\n", p, points[p].x, points[p].y,
                total);
  }
}

}  // namespace

std::string clock_text(double seconds, bool tenths) {
  // Negative input becomes 0, and so does NaN, because std::max returns its first argument when
  // the comparison is false.
  const double t = std::max(0.0, seconds);
  // Rounds to tenths before splitting into minutes and seconds, so 59.96 becomes 600 tenths and
  // prints 1:00.0, not 0:60.0. Without tenths the seconds are cut off: 59.96 prints 0:59.
  const long long whole_tenths = tenths ? std::llround(t * 10) : 0;
  const long s = tenths ? long(whole_tenths / 10) : long(t);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  std::string out = text;
  if (tenths) out += "." + std::to_string(whole_tenths % 10);
  return out;
}

void report_motion(const std::vector<MotionRow>& rows, int channels) {
  std::printf("\n== Motion against the sample before (speaker_detection_handle_frame)\n");
  std::printf("   threshold %d, sampling step %d, %d channel(s)\n", kMotionThreshold, kMotionStep,
              channels);
  // Starts at 1 because the first sample has none before it to compare with.
  for (size_t k = 1; k < rows.size(); ++k) {
    if (k > kReportLines) {
      // Row k itself is not printed, so it belongs to the remainder: with a limit of 3 and 10 rows
      // the loop stops at k = 4 and reports 6 more.
      std::printf("   ... %zu more in motion.csv\n", rows.size() - k);
      break;
    }
    const MotionRow& r = rows[k];
    std::printf("   sample %3d", r.sample);
    if (!std::isnan(r.seconds)) std::printf(" at %9s", clock_text(r.seconds, true).c_str());
    std::printf(": %6d changed", r.changed);
    if (r.changed > 0) {
      std::printf(
          "  box columns %3.0f-%3.0f rows %3.0f-%3.0f  centre (%.1f, %.1f)  spread (%.1f, %.1f)",
          r.box[0], r.box[1], r.box[2], r.box[3], r.centre[0], r.centre[1], r.spread[0],
          r.spread[1]);
    }
    std::printf("\n");
  }
}

void write_motion_table(const std::filesystem::path& path, const std::vector<MotionRow>& rows) {
  std::ofstream csv(path);
  csv << "sample,frame,seconds,changed,min_col,max_col,min_row,max_row,centre_x,centre_y,"
         "spread_x,spread_y\n";
  for (const MotionRow& r : rows) {
    csv << r.sample << ',' << r.frame << ',' << number(r.seconds) << ',';
    // A negative count means no comparison result and leaves the cell empty, while 0 is written as
    // a real result.
    if (r.changed >= 0) csv << r.changed;
    for (int i = 0; i < 8; ++i) {
      // Maps the last eight columns in header order: 0-3 the box, 4-5 the centre, 6-7 the spread.
      // They stay empty unless pixels changed, but the commas are still written to keep the
      // columns aligned.
      const double v = i < 4 ? r.box[i] : i < 6 ? r.centre[i - 4] : r.spread[i - 6];
      csv << ',' << (r.changed > 0 ? number(v) : "");
    }
    csv << '\n';
  }
  // A failed open leaves the stream in a failed state in which the inserts above do nothing, so
  // one test at the end is enough to notice it.
  if (!csv) throw std::runtime_error("cannot write " + path.string());
}

void write_component_table(const std::filesystem::path& path, const std::vector<Labelled>& all,
                           const std::vector<MotionRow>& samples) {
  std::ofstream csv(path);
  csv << "label,status,min_col,max_col,min_row,max_row,pixels,first_ink_sample,"
         "first_ink_seconds,aspect,mean_x,mean_y,var_x,var_y,cov";
  // The feature columns, from aspect through the last grid cell, must add up to kFeatureLength:
  // with three lines and a 4 x 4 grid, 6 + 18 + 16 = 40.
  for (int i = 1; i <= 6 * kLines; ++i) csv << ",crossing_" << i;
  for (int i = 1; i <= kGrid * kGrid; ++i) csv << ",grid_" << i;
  csv << '\n';
  for (const Labelled& l : all) {
    const Component& c = l.component;
    const size_t first = size_t(c.first_seen);
    csv << c.label << ',' << l.status << ',' << c.min_col << ',' << c.max_col << ',' << c.min_row
        << ',' << c.max_row << ',' << c.pixels << ',' << number(c.first_seen) << ','
        << (first < samples.size() ? number(samples[first].seconds) : "");
    // Components without a feature vector still get kFeatureLength empty cells, so every row has
    // as many columns as the header.
    for (int i = 0; i < kFeatureLength; ++i)
      csv << ',' << (l.features.empty() ? "" : number(l.features[size_t(i)]));
    csv << '\n';
  }
  if (!csv) throw std::runtime_error("cannot write " + path.string());
}

void report_ink(const Libraries& libs, const Chain& chain) {
  const Image gray = to_gray(chain.last);
  const InkStages& stages = chain.stages;
  report_tile_distribution(libs, gray);
  size_t ink_pixels = 0;
  // Adds 1 for each pixel above 128, the same ink threshold that report_shape_contexts uses.
  for (uint8_t p : stages.merged.pixels) ink_pixels += p > 128;
  std::printf(
      "\n== Last frame: adaptive equalisation (adapthisteq, clip %.2f, %d x %d tiles),\n"
      "   local-mean binarisation merged with equalised < %d (combine_results):\n"
      "   %zu ink pixels (%.1f%%)\n",
      kClipLimit, tiles_across(gray), tiles_down(gray), int(kDarkLevel), ink_pixels,
      100.0 * ink_pixels / stages.merged.pixels.size());
}

void report_components(const Components& found, const Chain& chain, bool timed) {
  const std::vector<Component>& components = found.board;
  std::printf("\n== Components (own 8-connected labelling, CC_AgeBoundaries with ages)\n");
  std::printf("   %d labels: %zu kept, %d below 25 pixels, %d inside the moving speaker's box\n",
              found.count, components.size(), found.small, found.speaker_parts);
  std::printf("   label  columns      rows         pixels  first ink in sample\n");
  for (size_t i = 0; i < components.size(); ++i) {
    if (i == kReportLines) {
      std::printf("   ... %zu more in components.csv\n", components.size() - i);
      break;
    }
    const Component& c = components[i];
    const size_t first = size_t(c.first_seen);
    std::printf("   %5d  %4d-%-4d    %4d-%-4d    %6d  %g", c.label, c.min_col, c.max_col, c.min_row,
                c.max_row, c.pixels, double(c.first_seen));
    // A time is shown only for a timed source, and only if the first-ink sample has a row in
    // chain.motion.
    if (timed && first < chain.motion.size()) {
      std::printf(" (%s)", clock_text(chain.motion[first].seconds, true).c_str());
    }
    std::printf("\n");
  }
}

// Needs at least one board component, since component 0 is read below, with `normalised` in the
// same order as `board`. Run it before write_component_table, which takes its feature columns from
// the vectors stored here.
void report_board(const Libraries& libs, Components& found) {
  const std::vector<Component>& components = found.board;
  const std::vector<std::vector<uint8_t>>& normalised = found.normalised;
  const std::vector<std::vector<double>> vectors = report_features(libs, components, normalised);
  for (size_t i = 0; i < components.size(); ++i) {
    // Relies on `all` being ordered by label with labels starting at 1: label 1 is entry 0.
    found.all[size_t(components[i].label - 1)].features = vectors[i];
  }
  report_shape_contexts(libs, components[0], normalised[0]);
  std::printf("\n== Component %d as text (print_normalized_cc)", components[0].label);
  // Sends the heading out before the library prints, so the order holds even if the library does
  // not write through this stdout buffer.
  std::fflush(stdout);
  libs.dump(normalised[0].data(), kSide, " .", " #");
  std::fflush(stdout);
}

}  // namespace demo
