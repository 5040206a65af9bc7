#include "events/usage/clock.hpp"

#include <chrono>

namespace didiz::events {

namespace {
class SystemUsageClock final : public UsageClock {
 public:
  std::int64_t now_unix() const override {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
  }
};
}  // namespace

std::shared_ptr<const UsageClock> system_usage_clock() {
  static const auto clock = std::make_shared<const SystemUsageClock>();
  return clock;
}

}  // namespace didiz::events
