#pragma once
// The file sink: formats each event on the emitting thread and queues the line
// for the background writer (nonblocking_writer.hpp), never waiting for the disk.
//
// Thread-safety: write() may be called from any thread.

#include <memory>

#include "log/format.hpp"
#include "log/nonblocking_writer.hpp"
#include "log/sink.hpp"

namespace didiz::log {

class FileSink final : public Sink {
 public:
  FileSink(LineFormatter formatter, std::shared_ptr<NonBlockingWriter> writer)
      : formatter_(formatter), writer_(std::move(writer)) {}
  void write(const Event& event) override;

 private:
  LineFormatter formatter_;
  std::shared_ptr<NonBlockingWriter> writer_;
};

// The warning line the file writer adds after dropping lines: WARN, target
// `didiz::process`, message "log lines dropped because the log file queue was
// full", field `dropped`; in `formatter`'s format, with its line feed.
std::string dropped_lines_warning(const LineFormatter& formatter, std::chrono::system_clock::time_point time,
                                  std::uint64_t dropped);

}  // namespace didiz::log
