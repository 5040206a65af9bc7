#include "index/ticket_cache.hpp"

#include <algorithm>
#include <limits>

#include "core/invariant.hpp"

namespace didiz::index {
namespace {

std::string ticket_key(std::string_view route, std::string_view resource) {
  std::string key;
  key.reserve(route.size() + 1 + resource.size());
  key.append(route).push_back('\0');
  key.append(resource);
  return key;
}

std::uint64_t weight_of(const std::string& key) {
  return std::min<std::uint64_t>(key.size() + kTicketEntryOverhead, 4'294'967'295ull);
}

}  // namespace

std::string ResourceTicketCache::charge(std::string_view route, std::string_view resource,
                                        std::string_view representation) {
  std::string key = ticket_key(route, resource);
  std::uint64_t ticket = 0;
  {
    std::map<std::string, std::uint64_t, std::less<>> evicted;  // freed after the lock
    std::lock_guard lock(mutex_);
    if (auto it = tickets_.find(key); it != tickets_.end()) {
      ticket = it->second;
    } else {
      if (next_ticket_ == std::numeric_limits<std::uint64_t>::max()) core::invariant_failed("resource ticket overflow");
      ticket = next_ticket_++;
      const std::uint64_t weight = weight_of(key);
      if (weight <= kTicketBudget) {
        while (total_weight_ + weight > kTicketBudget) {
          if (tickets_.empty()) core::invariant_failed("ticket cache is charged");
          auto node = tickets_.extract(tickets_.begin());
          total_weight_ -= weight_of(node.key());
          evicted.insert(std::move(node));
        }
        total_weight_ += weight;
        tickets_.emplace(key, ticket);
      }
    }
  }
  key.push_back('\0');
  key.append(representation).push_back('\0');
  key.append(std::to_string(ticket));
  return key;
}

void ResourceTicketCache::revoke(std::string_view route, std::string_view resource) {
  const std::string key = ticket_key(route, resource);
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(key);
  if (it == tickets_.end()) return;
  total_weight_ -= weight_of(it->first);
  tickets_.erase(it);
}

void ResourceTicketCache::clear() {
  std::map<std::string, std::uint64_t, std::less<>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tickets_);
    total_weight_ = 0;
  }
}

std::uint64_t ResourceTicketCache::total_weight() const {
  std::lock_guard lock(mutex_);
  return total_weight_;
}

std::size_t ResourceTicketCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return tickets_.size();
}

}  // namespace didiz::index
