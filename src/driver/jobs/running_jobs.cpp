#include "driver/jobs/running_jobs.hpp"

namespace didiz::driver::jobs {

void RunningJobRegistry::insert(std::string id, core::async::CancellationToken token) const {
  std::lock_guard lock(mutex_);
  runs_.insert_or_assign(std::move(id), std::move(token));
}

void RunningJobRegistry::remove(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (auto it = runs_.find(id); it != runs_.end()) runs_.erase(it);
}

bool RunningJobRegistry::cancel(std::string_view id) const {
  core::async::CancellationToken token;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return false;
    token = it->second;
  }
  token.cancel();
  return true;
}

std::size_t RunningJobRegistry::size() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

bool RunningJobRegistry::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return runs_.find(id) != runs_.end();
}

}  // namespace didiz::driver::jobs
