// Video input of the demo host through FFmpeg's libraries: opens any file
// they decode and hands out the frames a sampling rule picks, as 8-bit RGB
// (or gray, for a gray recording) images of the recording's first frame size.
// Built without FFmpeg, opening a recording throws an error that says what
// to install.
#ifndef TAVROLA_DEMO_VIDEO_H
#define TAVROLA_DEMO_VIDEO_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "demo_image.h"

namespace demo {

// Which decoded frames become samples.
struct Sampling {
  enum class Rule { kEvery, kInterval, kCount };
  Rule rule = Rule::kCount;
  double value = 24;  // every N-th frame, one frame per N seconds, or N frames in all
};

struct VideoInfo {
  int width = 0, height = 0, channels = 3;
  double duration = 0;    // seconds; 0 when the container does not say
  double frame_rate = 0;  // frames per second; 0 when unknown
  std::string codec;
};

struct Sample {
  Image frame;
  int64_t frame_number = 0;  // counted from 0 (estimated from the time after a seek)
  double seconds = 0;        // presentation time from the start of the stream
};

bool video_input_available();
// The packages that give the demo video input, for messages.
const char* video_input_packages();

class VideoReader {
 public:
  // Called with the position reached (seconds) after every decoded frame.
  using Progress = std::function<void(double seconds)>;

  VideoReader(const std::string& path, const Sampling& sampling, Progress progress = nullptr);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  const VideoInfo& info() const;
  // The next sampled frame; false at the end of the recording.
  bool next(Sample& sample);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace demo

#endif
