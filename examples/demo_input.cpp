// Opening the demo host's input, and its progress line on standard error.
#include "demo_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "demo_report.h"
#include "demo_scene.h"

namespace demo {

namespace {

// PGM and PPM files start with P2, P3, P5 or P6; anything else is taken
// for a recording.
bool is_pnm(const std::string& path) {
  // Only the first two bytes decide, so P1 and P4 files count as recordings too. A file that
  // cannot be opened throws here, before anything else is tried on it.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  char magic[2] = {};
  in.read(magic, 2);
  // strchr also matches the terminating zero of "2356", so a file holding just "P", which leaves
  // magic[1] at 0, would pass without the last test.
  return magic[0] == 'P' && std::strchr("2356", magic[1]) != nullptr && magic[1] != '\0';
}

}  // namespace

ProgressLine::ProgressLine(std::string name, double duration)
    : name_(std::move(name)), duration_(duration), tty_(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::update(double position, int samples) {
  const auto now = Clock::now();
  // start_ is set when the object is constructed, so the quiet second runs from there and not from
  // the first update.
  if (now - start_ < std::chrono::seconds(1)) return;
  // last_ has no meaningful value until a line has been printed; shown_ keeps it from being read
  // before that.
  if (shown_ && now - last_ < (tty_ ? std::chrono::milliseconds(250) : std::chrono::seconds(5)))
    return;
  last_ = now;
  shown_ = true;
  std::string text = "reading " + name_ + ": " + clock_text(position);
  if (duration_ > 0) {
    char share[16];
    // The cap keeps a position past the stated duration at 100%. Position 30 of 120 gives "
    // (25%)".
    std::snprintf(share, sizeof share, " (%.0f%%)", 100 * std::min(1.0, position / duration_));
    text += " of " + clock_text(duration_) + share;
  }
  text += ", " + std::to_string(samples) + " frames sampled";
  // On a terminal \r goes back to the line start and \033[K erases the rest, so a shorter text
  // leaves no tail of the longer one before it.
  std::fprintf(stderr, tty_ ? "\r%s\033[K" : "%s\n", text.c_str());
}

void ProgressLine::finish() {
  if (shown_ && tty_) std::fprintf(stderr, "\n");
}

Source open_source(const std::vector<std::string>& inputs, const Sampling* sampling_given,
                   std::function<int()> samples_so_far) {
  Source source;
  if (inputs.empty()) {
    // Held through a shared_ptr so that copying `next` does not copy the pixels. Each image is
    // moved out when delivered, so the scene can be read through once only.
    auto frames = std::make_shared<std::vector<Image>>(make_scene());
    source.description = "built-in scene (board, handwriting, walker), " +
                         std::to_string(frames->size()) + " frames";
    source.name = "drawn scene";
    source.next = [frames, k = size_t(0)](Sample& s) mutable {
      if (k == frames->size()) return false;
      s = {std::move((*frames)[k]), int64_t(k), 0.0};
      ++k;
      return true;
    };
    return source;
  }
  const bool pnm = is_pnm(inputs[0]);
  if (inputs.size() == 1 && !pnm) {
    const std::string& path = inputs[0];
    const std::string file_name = std::filesystem::path(path).filename().string();
    const Sampling sampling = sampling_given != nullptr ? *sampling_given : Sampling{};
    // The reader and its progress line live as long as the source.
    auto line = std::make_shared<std::unique_ptr<ProgressLine>>();
    // The callback needs the progress line, but the line needs the duration that only the opened
    // reader knows. So the callback captures an empty slot, filled below, and does nothing while
    // it is empty.
    auto reader = std::make_shared<VideoReader>(path, sampling, [line, samples_so_far](double t) {
      if (*line) (*line)->update(t, samples_so_far());
    });
    const VideoInfo& info = reader->info();
    *line = std::make_unique<ProgressLine>(file_name, info.duration);
    // A plain pointer into the slot: it stays valid only while `next`, which captures `line`, or a
    // copy of it is alive.
    source.progress = line->get();
    char text[256];
    const char* rule = sampling.rule == Sampling::Rule::kEvery      ? "--every"
                       : sampling.rule == Sampling::Rule::kInterval ? "--interval"
                                                                    : "--count";
    // A very long file name is cut to fit the buffer; source.name still keeps it whole.
    std::snprintf(text, sizeof text, "%s (%s, %s, %.3g frames/s), sampled by %s %g",
                  file_name.c_str(), info.codec.c_str(),
                  info.duration > 0 ? clock_text(info.duration).c_str() : "length unknown",
                  info.frame_rate, rule, sampling.value);
    source.description = text;
    source.name = file_name;
    source.timed = true;
    source.next = [reader, line](Sample& s) { return reader->next(s); };
    return source;
  }
  // Reached for PNM frames and for several inputs of any kind, so a sampling rule is refused
  // before the mix of files is checked.
  if (sampling_given != nullptr) {
    throw std::invalid_argument("--every, --interval and --count sample a recording, not frames");
  }
  // Checks every file before the first frame is delivered, so a wrong mix fails here and not
  // halfway through the run.
  for (const std::string& path : inputs) {
    if (!is_pnm(path)) {
      throw std::invalid_argument(path + ": give one recording, or PGM/PPM frames only");
    }
  }
  source.description = "PNM files, " + std::to_string(inputs.size()) + " frames";
  source.name = std::filesystem::path(inputs[0]).filename().string() + " ...";
  // Files are read one at a time on demand, so an exception from read_pnm comes out of `next`, and
  // k then still points at the same file.
  source.next = [paths = inputs, k = size_t(0)](Sample& s) mutable {
    if (k == paths.size()) return false;
    s = {read_pnm(paths[k]), int64_t(k), 0.0};
    ++k;
    return true;
  };
  return source;
}

}  // namespace demo
