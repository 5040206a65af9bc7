#include "events/usage/clock.hpp"

#include <algorithm>

#include "core/env/clock.hpp"

namespace didiz::events {

namespace {
class SystemUsageClock final : public UsageClock {
 public:
  std::int64_t now_unix() const override {
    return std::max<std::int64_t>(0, core::env::system_clock()->unix_seconds());
  }
};
}  // namespace

std::shared_ptr<const UsageClock> system_usage_clock() {
  static const auto clock = std::make_shared<const SystemUsageClock>();
  return clock;
}

}  // namespace didiz::events
