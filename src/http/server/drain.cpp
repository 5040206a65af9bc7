#include "http/server/drain.hpp"

#include <vector>

namespace didiz::http::server {

bool DrainControl::enter_idle(std::uint64_t id, Closer closer) {
  std::lock_guard lock(mu_);
  if (stopping_.load()) return false;
  idle_.insert_or_assign(id, std::move(closer));
  return true;
}

void DrainControl::leave_idle(std::uint64_t id) {
  std::lock_guard lock(mu_);
  idle_.erase(id);
}

void DrainControl::enter_open(std::uint64_t id, Closer closer) {
  {
    std::lock_guard lock(mu_);
    if (!closing_all_) {
      open_.insert_or_assign(id, std::move(closer));
      return;
    }
  }
  closer();
}

void DrainControl::leave_open(std::uint64_t id) {
  std::lock_guard lock(mu_);
  open_.erase(id);
}

void DrainControl::close_all() {
  stop();
  std::vector<Closer> closers;
  {
    std::lock_guard lock(mu_);
    if (closing_all_) return;
    closing_all_ = true;
    for (auto& [id, closer] : open_) closers.push_back(std::move(closer));
    open_.clear();
  }
  for (auto& closer : closers) closer();
}

void DrainControl::stop() {
  std::vector<Closer> closers;
  {
    std::lock_guard lock(mu_);
    if (stopping_.exchange(true)) return;
    for (auto& [id, closer] : idle_) closers.push_back(std::move(closer));
    idle_.clear();
  }
  for (auto& closer : closers) closer();
}

}  // namespace didiz::http::server
