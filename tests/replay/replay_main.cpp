// Replays saved inputs through a fuzz target without libFuzzer: each argument
// is a file, or a folder whose files are all run, in name order. The target's
// own checks abort on a mismatch; a crash, an abort or an illegal instruction
// ends the process with that signal after naming the input that caused it.
// Exits 1 when no input was found, so a missing corpus cannot pass unnoticed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input being run, for the signal handler (written before each call).
char current_input[4096];

void name_input_and_die(int sig) {
  static const char before[] = "\nreplay: signal ";
  static const char middle[] = " on input ";
  const char number[2] = {static_cast<char>('0' + sig / 10 % 10),
                          static_cast<char>('0' + sig % 10)};
  const int digits = sig >= 10 ? 2 : 1;
  // Async-signal-safe: write(2) only, then the default action of the signal.
  ssize_t ignored = write(2, before, sizeof before - 1);
  ignored = write(2, number + 2 - digits, digits);
  ignored = write(2, middle, sizeof middle - 1);
  ignored = write(2, current_input, strlen(current_input));
  ignored = write(2, "\n", 1);
  (void)ignored;
  signal(sig, SIG_DFL);
  raise(sig);
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(sig, name_input_and_die);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (std::filesystem::is_directory(argv[i], error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs (usage: %s FILE|FOLDER...)\n", argv[0]);
    return 1;
  }

  std::vector<uint8_t> bytes;
  for (const auto& path : inputs) {
    if (!read_file(path, bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 1;
    }
    std::snprintf(current_input, sizeof current_input, "%s", path.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replay: %zu inputs ran\n", inputs.size());
  return 0;
}
