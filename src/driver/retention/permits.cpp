#include "driver/retention/permits.hpp"

#include "core/invariant.hpp"

namespace didiz::driver::retention {

RetentionPermit::~RetentionPermit() {
  if (registry_) registry_->release(repository_);
}

std::optional<RetentionPermit> RetentionPermits::try_acquire(std::string_view repository) {
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(repository);
    const std::size_t now = it == held_.end() ? 0 : it->second;
    if (now >= limit_) return std::nullopt;
    if (it == held_.end()) {
      held_.emplace(std::string(repository), 1);
    } else {
      ++it->second;
    }
  }
  return RetentionPermit(std::string(repository), shared_from_this());
}

std::size_t RetentionPermits::held(std::string_view repository) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(repository);
  return it == held_.end() ? 0 : it->second;
}

void RetentionPermits::release(const std::string& repository) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(repository);
  if (it == held_.end()) core::invariant_failed("a held permit keeps its repository counted");
  if (--it->second == 0) held_.erase(it);
}

}  // namespace didiz::driver::retention
