// What the demo host reports: the lines it prints on standard output for
// each stage of the chain, and the CSV tables of the motion boxes and the
// components it writes beside the pictures.
#ifndef TAVROLA_DEMO_REPORT_H
#define TAVROLA_DEMO_REPORT_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_chain.h"
#include "demo_libraries.h"

namespace demo {

// Rows of a long table on standard output; the CSV has all.
constexpr size_t kReportLines = 24;

// h:mm:ss or m:ss, with tenths of a second when asked.
std::string clock_text(double seconds, bool tenths = false);

// The motion box of every sample against the one before.
void report_motion(const std::vector<MotionRow>& rows, int channels);

// The last frame: one tile's mapping, plain and clipped
// (regionCumulativeDistribution), and how much of it the chain found ink.
void report_ink(const Libraries& libs, const Chain& chain);

// The labels of the last frame, what was set aside, and the board's
// components with the first sample (and time, for a recording) with ink.
void report_components(const Components& components, const Chain& chain, bool timed);

// Feature vectors of the board's components (checked against the block
// exports called on their own), the shape contexts of the first and its text
// dump; the vectors go into components.all for the table. Needs the board
// ordered and normalised (normalise_board) and not empty.
void report_board(const Libraries& libs, Components& components);

// motion.csv: per sampled frame, sample, frame number, time, changed
// samples, box, centre and spread.
void write_motion_table(const std::filesystem::path& path, const std::vector<MotionRow>& rows);

// components.csv: per label, status, boundaries, pixel count, first sample
// and time with ink, and for board components the feature vector.
void write_component_table(const std::filesystem::path& path, const std::vector<Labelled>& all,
                           const std::vector<MotionRow>& samples);

}  // namespace demo

#endif
