#pragma once
// The clock of whole Unix seconds that stamps usage events and webhook
// attempts: the current time truncated, 0 for any time before 1970. Tests
// set their own.
//
// Thread-safety: implementations are called from any thread at once.

#include <atomic>
#include <cstdint>
#include <memory>

namespace didiz::events {

class UsageClock {
 public:
  virtual ~UsageClock() = default;
  virtual std::int64_t now_unix() const = 0;
};

// The system's real-time clock.
std::shared_ptr<const UsageClock> system_usage_clock();

// A clock that answers what it was set to; for tests and tools.
class ManualUsageClock final : public UsageClock {
 public:
  explicit ManualUsageClock(std::int64_t now) : now_(now) {}
  std::int64_t now_unix() const override { return now_.load(); }
  void set(std::int64_t now) { now_.store(now); }
  void advance(std::int64_t seconds) { now_.fetch_add(seconds); }

 private:
  std::atomic<std::int64_t> now_;
};

}  // namespace didiz::events
