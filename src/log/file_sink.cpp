#include "log/file_sink.hpp"

namespace didiz::log {

void FileSink::write(const Event& event) {
  std::string line = formatter_.line(event);
  line += '\n';
  writer_->push(std::move(line));
}

std::string dropped_lines_warning(const LineFormatter& formatter, std::chrono::system_clock::time_point time,
                                  std::uint64_t dropped) {
  const Field fields[] = {{"dropped", dropped}};
  Event event{.time = time,
              .level = Level::Warn,
              .target = "didiz::process",
              .message = "log lines dropped because the log file queue was full",
              .fields = fields};
  std::string line = formatter.line(event);
  line += '\n';
  return line;
}

}  // namespace didiz::log
