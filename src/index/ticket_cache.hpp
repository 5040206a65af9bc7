#pragma once
// Resource tickets: a process-unique number standing for the current state
// of one resource of one index. Derived data (rendered pages) is cached under
// a key that embeds the ticket, so revoking the ticket when the resource
// changes makes every older derived entry unreachable without a scan.
//
// The map is bounded by weight: an entry weighs its key (route, NUL,
// resource) plus 288 bytes, the total stays within 8 MiB, and the smallest
// keys (byte order) are evicted first. A key too heavy to fit alone is issued
// a ticket that is not remembered. The next ticket only grows, across
// revocations, evictions and resets, so a number is never issued twice.
//
// Thread-safety: every method may be called from any thread; one blocking
// mutex ("resource ticket lock") is held only for map work.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace didiz::index {

inline constexpr std::uint64_t kTicketBudget = 8'388'608;
inline constexpr std::uint64_t kTicketEntryOverhead = 288;

class ResourceTicketCache {
 public:
  // The ticketed key: route, NUL, resource, NUL, representation, NUL, ticket
  // in decimal. The same resource keeps its ticket across representations.
  std::string charge(std::string_view route, std::string_view resource, std::string_view representation);
  // Forgets the resource's ticket; its next charge gets a higher one.
  void revoke(std::string_view route, std::string_view resource);
  // Empties the map; the next ticket keeps its value.
  void clear();

  std::uint64_t total_weight() const;
  std::size_t entry_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> tickets_;
  std::uint64_t total_weight_ = 0;
  std::uint64_t next_ticket_ = 0;
};

}  // namespace didiz::index
