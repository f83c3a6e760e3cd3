// demo_host: a small video-analysis host for the two tavrola libraries.
//
// It loads "tavrola_lib.so" and "tavrola_features.so" by file name with
// dlopen/dlsym, as a real host does, and runs the whole chain over a
// recording: the motion box of every sampled frame against the one before
// (the moving speaker), adaptive equalisation, a binarisation of its own
// merged with the dark pixels, the age of every ink pixel (the first sample
// in which it was ink), a connected-component labelling of its own, the
// boundaries, sizes and ages of the components, and feature vectors, shape
// contexts and a text dump of the components written on the board. It
// prints a short report and writes pictures (PNG with libpng, else PGM/PPM),
// a contact sheet of the stages and CSV tables of the motion boxes and the
// components.
//
//   demo_host [--lib-dir DIR] [--out DIR] [--every N | --interval SECONDS | --count N]
//             [RECORDING | FRAME.pgm|FRAME.ppm ...]
//   demo_host --write-scene DIR
//
// A recording is any file FFmpeg's libraries decode (when the demo was built
// with them). Without input it draws its own scene: a lit board on which
// handwriting appears stroke by stroke while a person-sized figure walks
// past it.
//
// This file holds the options and the chain's order; the stages live
// beside it:
//   demo_libraries  opening the libraries and looking up the exports
//   demo_input      recordings, PGM/PPM frames or the drawn scene, and the
//                   progress line (demo_video: decoding through FFmpeg;
//                   demo_scene: the drawn scene)
//   demo_chain      the per-sample stages, the host's own binarisation and
//                   labelling, and which components are the board's
//   demo_report     what it prints, and the CSV tables
//   demo_sheet      the pictures and the contact sheet (demo_image: reading
//                   and writing images, scaling, drawing)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_chain.h"
#include "demo_image.h"
#include "demo_input.h"
#include "demo_libraries.h"
#include "demo_report.h"
#include "demo_scene.h"
#include "demo_sheet.h"
#include "demo_video.h"

namespace {

using namespace demo;

struct Options {
  std::string library_dir;
  std::filesystem::path out_dir = "out";
  std::filesystem::path scene_dir;  // --write-scene
  std::vector<std::string> inputs;
  Sampling sampling;
  bool sampling_given = false;
};

double positive_number(const std::string& option, const char* text, bool whole) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || v > 1e9 || (whole && v != std::floor(v))) {
    throw std::invalid_argument(option + " takes a " + (whole ? "whole " : "") +
                                "number above 0, not '" + text + "'");
  }
  return v;
}

void usage(const char* program) {
  std::printf(
      "usage: %s [--lib-dir DIR] [--out DIR] [--every N | --interval SECONDS | --count N]\n"
      "          [RECORDING | FRAME.pgm|FRAME.ppm ...]\n"
      "       %s --write-scene DIR\n\n"
      "Runs the tavrola chain over a recording (any file FFmpeg decodes), over PGM/PPM\n"
      "frames, or without input over a drawn scene, and writes pictures, a contact sheet\n"
      "and CSV tables to --out (default ./out).\n"
      "  --every N           sample every N-th frame of the recording\n"
      "  --interval SECONDS  sample one frame every SECONDS of the recording\n"
      "  --count N           sample N frames spread over the recording (default 24)\n"
      "  --write-scene DIR   write the drawn scene's frames as PPM files and stop\n",
      program, program);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    auto sample_by = [&](Sampling::Rule rule, bool whole) {
      if (o.sampling_given) throw std::invalid_argument("give one of --every, --interval, --count");
      o.sampling = {rule, positive_number(arg, argv[++i], whole)};
      o.sampling_given = true;
    };
    if (arg == "--out" && has_value) {
      o.out_dir = argv[++i];
    } else if (arg == "--lib-dir" && has_value) {
      o.library_dir = argv[++i];
    } else if (arg == "--write-scene" && has_value) {
      o.scene_dir = argv[++i];
    } else if (arg == "--every" && has_value) {
      sample_by(Sampling::Rule::kEvery, true);
    } else if (arg == "--interval" && has_value) {
      sample_by(Sampling::Rule::kInterval, false);
    } else if (arg == "--count" && has_value) {
      sample_by(Sampling::Rule::kCount, true);
    } else if (arg == "-h" || arg == "--help") {
      usage(argv[0]);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg + " or missing value (try --help)");
    } else {
      o.inputs.push_back(arg);
    }
  }
  return o;
}

int run(const Options& options) {
  if (!options.scene_dir.empty()) {
    write_scene(options.scene_dir);
    return 0;
  }
  Libraries libs;
  const std::string folder = library_folder(options.library_dir);
  load(libs, folder);
  const std::filesystem::path out = options.out_dir;
  std::filesystem::create_directories(out / "frames");
  for (const auto& old : std::filesystem::directory_iterator(out / "frames")) {
    std::filesystem::remove(old.path());  // frames of an earlier, longer run
  }

  Chain chain(libs, out);
  Source source = open_source(options.inputs, options.sampling_given ? &options.sampling : nullptr,
                              [&chain] { return chain.count; });
  for (Sample sample; source.next(sample);) chain.add(std::move(sample), source.timed);
  if (source.progress != nullptr) source.progress->finish();
  if (chain.count == 0) throw std::runtime_error("no frame could be read");
  const Image& last = chain.last;
  const int samples = chain.count;

  std::printf("tavrola demo host\n");
  std::printf("   libraries: %s/tavrola_lib.so, tavrola_features.so (dlopen by file name)\n",
              folder.empty() ? "<loader search path>" : folder.c_str());
  std::printf("   input: %s\n   %d frame(s) of %d x %d, %d channel(s)\n",
              source.description.c_str(), samples, last.width, last.height, last.channels);
  if (!video_input_available()) {
    std::printf("   video input: off (built without FFmpeg's libraries; install %s and rebuild)\n",
                video_input_packages());
  }
  if (!png_available()) {
    std::printf("   pictures: PGM/PPM (built without libpng; install libpng-dev and rebuild)\n");
  }

  if (samples > 1) {
    report_motion(chain.motion, last.channels);
  } else {
    std::printf("\n== Motion: one frame only, nothing to compare\n");
  }
  report_ink(libs, chain);

  Components components = label_last_frame(chain);
  report_components(components, chain, source.timed);
  normalise_board(components, last.width);
  if (!components.board.empty()) report_board(libs, components);

  const std::filesystem::path sheet = write_stage_pictures(chain, components, source.name);
  write_motion_table(out / "motion.csv", chain.motion);
  write_component_table(out / "components.csv", components.all, chain.motion);

  const std::string kind = png_available() ? "png" : "pgm/ppm";
  std::printf(
      "\nwritten to %s/:\n"
      "   %s (the stages side by side)\n"
      "   motion.csv (box per sampled frame), components.csv (labels, boundaries, features)\n"
      "   frames/frame_0000..%04d, motion, equalised, binarised, merged, labels, components "
      "(.%s)\n",
      out.string().c_str(), sheet.filename().string().c_str(), samples - 1, kind.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "demo_host: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_host: %s\n", e.what());
    return 1;
  }
}
