#pragma once
// The one clock of the process: wall time (event stamps, expiry, the day of a
// log file) and monotonic time (timeouts, rates), behind an interface so a test
// sets the time instead of waiting for it.
//
// Thread-safety: implementations are called from any thread at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace didiz::core::env {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time: may jump when the system's clock is set.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time: never goes back; only differences mean anything.
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  // Whole seconds since the Unix epoch of now(), rounded down.
  std::int64_t unix_seconds() const;
};

// The system's clocks.
std::shared_ptr<const Clock> system_clock();

// A clock that moves only when told: set() moves wall time only, advance()
// moves both by the same amount.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall = {});
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void set(std::chrono::system_clock::time_point wall);
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point monotonic_;
};

}  // namespace didiz::core::env
