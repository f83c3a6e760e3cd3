#include "demo_video.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#ifdef TAVROLA_DEMO_VIDEO
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#endif

namespace demo {

const char* video_input_packages() {
  return "libavformat-dev libavcodec-dev libswscale-dev libavutil-dev pkgconf";
}

#ifndef TAVROLA_DEMO_VIDEO

bool video_input_available() { return false; }

struct VideoReader::State {};

VideoReader::VideoReader(const std::string& path, const Sampling&, Progress) {
  throw std::runtime_error(path +
                           ": this demo host was built without video input (FFmpeg's libraries "
                           "were not found by pkg-config); install " +
                           video_input_packages() +
                           " and rebuild, or pass the frames as PGM/PPM files");
}
VideoReader::~VideoReader() = default;
const VideoInfo& VideoReader::info() const {
  static const VideoInfo none;
  return none;
}
bool VideoReader::next(Sample&) { return false; }

#else

bool video_input_available() { return true; }

namespace {

std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// How far ahead (seconds) the next sample must lie before a seek to the
// keyframe before it pays off against decoding straight on.
constexpr double kSeekAhead = 2.0;

}  // namespace

struct VideoReader::State {
  std::string path;
  Sampling sampling;
  Progress progress;
  VideoInfo info;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool draining = false;
  bool seeked = false;
  int64_t seeked_for = -1;  // the sampling time of the last jump
  double position = 0;      // time of the last decoded frame
  int64_t decoded = 0;      // frames decoded since the start (or since the seek's estimate)
  int64_t next_target = 0;  // index of the next sampling time, or of the next frame to take
  double interval = 0;      // seconds between samples for the time rules
  // A frame stamped this little before a sampling time is taken for it: time
  // stamps are rounded to the stream's time base.
  double tolerance = 1e-3;

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  [[noreturn]] void fail(const std::string& what, int code) const {
    throw std::runtime_error(path + ": " + what + " (" + av_message(code) + ")");
  }

  double seconds_of(int64_t timestamp) const {
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    return double(timestamp - start) * av_q2d(stream->time_base);
  }

  void open() {
    int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (rc < 0) fail("FFmpeg cannot open it", rc);
    if ((rc = avformat_find_stream_info(format, nullptr)) < 0) fail("no stream information", rc);
    const AVCodec* decoder = nullptr;
    rc = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (rc < 0) fail("no video stream FFmpeg can decode", rc);
    stream = format->streams[rc];
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) throw std::bad_alloc();
    if ((rc = avcodec_parameters_to_context(codec, stream->codecpar)) < 0) fail("codec setup", rc);
    codec->thread_count = 0;  // as many decoding threads as FFmpeg sees fit
    if ((rc = avcodec_open2(codec, decoder, nullptr)) < 0) fail("cannot open the decoder", rc);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr) throw std::bad_alloc();

    info.width = codec->width;
    info.height = codec->height;
    if (info.width <= 0 || info.height <= 0 ||
        int64_t(info.width) * info.height * 3 >= (int64_t(1) << 31)) {
      throw std::runtime_error(path + ": unsupported frame size");
    }
    const AVPixFmtDescriptor* pixel = av_pix_fmt_desc_get(codec->pix_fmt);
    info.channels = pixel != nullptr && pixel->nb_components <= 2 ? 1 : 3;
    info.codec = decoder->name;
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    info.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      info.duration = double(stream->duration) * av_q2d(stream->time_base);
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      info.duration = double(format->duration) / AV_TIME_BASE;
    }
    if (info.frame_rate > 0) tolerance = std::min(tolerance, 0.1 / info.frame_rate);

    switch (sampling.rule) {
      case Sampling::Rule::kEvery:
        break;
      case Sampling::Rule::kInterval:
        interval = sampling.value;
        break;
      case Sampling::Rule::kCount:
        if (info.duration <= 0) {
          throw std::runtime_error(path +
                                   ": the container gives no duration to spread --count over; "
                                   "use --every or --interval");
        }
        interval = info.duration / sampling.value;
        break;
    }
  }

  // Decodes the next frame into `frame`; false at the end.
  bool decode() {
    for (;;) {
      int rc = avcodec_receive_frame(codec, frame);
      if (rc == 0) return true;
      if (rc == AVERROR_EOF) return false;
      if (rc != AVERROR(EAGAIN)) fail("decoding failed", rc);
      if (draining) return false;
      rc = av_read_frame(format, packet);
      if (rc < 0) {
        draining = true;  // end of file (or a read error): take what the decoder holds
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream->index) {
        rc = avcodec_send_packet(codec, packet);
        // A damaged packet costs its frame, not the run.
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
          av_packet_unref(packet);
          fail("decoding failed", rc);
        }
      }
      av_packet_unref(packet);
    }
  }

  // When the next sampling time lies well ahead and the index holds a
  // keyframe between here and there, jumps to the keyframe before that time.
  // Index times are decoding times, which the demuxer may place a little
  // differently from the frames' own, so a jump can land short of the
  // keyframe or even behind the position: one jump per sampling time at
  // most, and decoding on from wherever it lands.
  void seek_towards(double now) {
    const double target = next_target * interval;
    if (seeked_for == next_target || target - now < kSeekAhead) return;
    seeked_for = next_target;
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t target_ts = start + int64_t(std::floor(target / av_q2d(stream->time_base)));
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(stream, target_ts, AVSEEK_FLAG_BACKWARD);
    if (key == nullptr || seconds_of(key->timestamp) <= now + kSeekAhead / 2) return;
    if (av_seek_frame(format, stream->index, target_ts, AVSEEK_FLAG_BACKWARD) < 0) return;
    avcodec_flush_buffers(codec);
    seeked = true;
  }

  bool wanted(double seconds) {
    if (sampling.rule == Sampling::Rule::kEvery) {
      if (decoded - 1 < next_target) return false;
      next_target += int64_t(sampling.value);
      return true;
    }
    if (seconds < next_target * interval - tolerance) return false;
    next_target = int64_t(std::floor((seconds + tolerance) / interval)) + 1;
    return true;
  }

  void convert(Sample& sample) {
    const AVPixelFormat target = info.channels == 3 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GRAY8;
    // Frames of another size (rare, but streams may change it) are scaled to
    // the first one: the chain compares frames of one size.
    scaler = sws_getCachedContext(
        scaler, frame->width, frame->height, AVPixelFormat(frame->format), info.width, info.height,
        target, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (scaler == nullptr) throw std::runtime_error(path + ": no conversion to RGB");
    // The recording's own colour matrix and range, so that colours (and the
    // gray values derived from them) come out as the camera meant them.
    // The yuvj formats (motion JPEG) are full range whatever the frame says.
    const AVPixelFormat source = AVPixelFormat(frame->format);
    const bool full_range = frame->color_range == AVCOL_RANGE_JPEG ||
                            source == AV_PIX_FMT_YUVJ420P || source == AV_PIX_FMT_YUVJ422P ||
                            source == AV_PIX_FMT_YUVJ444P || source == AV_PIX_FMT_YUVJ440P ||
                            source == AV_PIX_FMT_YUVJ411P;
    const int matrix = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), full_range,
                             sws_getCoefficients(matrix), 1, 0, 1 << 16, 1 << 16);
    sample.frame = Image(info.width, info.height, info.channels);
    uint8_t* planes[4] = {sample.frame.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {info.width * info.channels, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
  }
};

VideoReader::VideoReader(const std::string& path, const Sampling& sampling, Progress progress)
    : state_(new State) {
  av_log_set_level(AV_LOG_ERROR);
  state_->path = path;
  state_->sampling = sampling;
  state_->progress = std::move(progress);
  state_->open();
}

VideoReader::~VideoReader() = default;

const VideoInfo& VideoReader::info() const { return state_->info; }

bool VideoReader::next(Sample& sample) {
  State& s = *state_;
  if (s.sampling.rule == Sampling::Rule::kCount && s.next_target >= int64_t(s.sampling.value)) {
    return false;  // all samples taken: the rest of the file need not be decoded
  }
  for (;;) {
    if (s.sampling.rule != Sampling::Rule::kEvery) s.seek_towards(s.position);
    if (!s.decode()) return false;
    const int64_t timestamp = s.frame->best_effort_timestamp;
    const double now = timestamp == AV_NOPTS_VALUE
                           ? (s.info.frame_rate > 0 ? s.decoded / s.info.frame_rate : 0)
                           : s.seconds_of(timestamp);
    if (s.seeked) {
      // The frame count restarts from the time after a jump.
      s.decoded = s.info.frame_rate > 0 ? std::llround(now * s.info.frame_rate) : s.decoded;
      s.seeked = false;
    }
    ++s.decoded;
    s.position = now;
    if (s.progress) s.progress(now);
    const bool take = s.wanted(now);
    if (take) {
      s.convert(sample);
      sample.frame_number = s.decoded - 1;
      sample.seconds = now;
    }
    av_frame_unref(s.frame);
    if (take) return true;
  }
}

#endif

}  // namespace demo
