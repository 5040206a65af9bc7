#pragma once
// The stdout sink: one formatted line per event, written while holding the stdio
// lock of the stream, so lines of different threads never interleave with each
// other or with other output written through stdio (the start-up banner).
//
// Thread-safety: write() may be called from any thread.

#include <cstdio>

#include "log/format.hpp"
#include "log/sink.hpp"

namespace didiz::log {

class StdoutSink final : public Sink {
 public:
  // `out` defaults to the process's standard output; tests pass a file.
  explicit StdoutSink(LineFormatter formatter, std::FILE* out = stdout) : formatter_(formatter), out_(out) {}
  void write(const Event& event) override;

 private:
  LineFormatter formatter_;
  std::FILE* out_;
};

}  // namespace didiz::log
