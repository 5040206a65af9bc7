#pragma once
// The wall clock that stamps events and picks the day of the log file, behind an
// interface so tests can set the time (a run across UTC midnight) without waiting.
//
// Thread-safety: implementations are called from any thread at once.

#include <chrono>
#include <memory>

namespace didiz::log {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system's real-time clock.
std::shared_ptr<const Clock> system_clock();

}  // namespace didiz::log
