#pragma once
// Shared helpers of the logging tests: a settable clock, a capture of what a
// stream sink writes, the scratch directory, and file helpers.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/env/clock.hpp"
#include "support/temp_dir.hpp"

namespace didiz::log::test_support {

using ManualClock = core::env::ManualClock;
using ::didiz::test_support::TempDir;

// 2026-01-31T12:00:00.123456Z
inline std::chrono::system_clock::time_point fixture_time() {
  using namespace std::chrono;
  return sys_days{year{2026} / 1 / 31} + hours{12} + microseconds{123456};
}

inline std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s,
                                                 int micros = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / m / d} + hours{h} + minutes{min} + seconds{s} + microseconds{micros};
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(DIDIZ_SOURCE_DIR) / "tests" / "log" / "fixtures" / name;
}

// A temporary stream that a StdoutSink writes to, read back as text.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* stream() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace didiz::log::test_support
