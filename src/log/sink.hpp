#pragma once
// Where recorded events go. A sink formats the events it receives (LineFormatter)
// and hands them on: to standard output, to the log file's queue, to the system
// journal or to syslog.
//
// Thread-safety: write() is called from every emitting thread at once; each sink
// keeps lines of different threads from interleaving.

#include "log/event.hpp"

namespace didiz::log {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

}  // namespace didiz::log
