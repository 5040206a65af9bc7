#include "log/stdout_sink.hpp"

namespace didiz::log {

void StdoutSink::write(const Event& event) {
  std::string line = formatter_.line(event);
  line += '\n';
  flockfile(out_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  funlockfile(out_);
}

}  // namespace didiz::log
