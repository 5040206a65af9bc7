#pragma once
// OwnershipService: what the job run guards use of the replicated ownership
// state of a distributed deployment (cluster-singleton leases and the write
// authority epochs of repositories). The distributed layer implements it; a
// node without that layer has none, and its jobs run unguarded.
//
// Error texts are shown to operators as they are ("ownership is not active").
//
// Thread-safety: implementations are called from any task at once.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace didiz::driver::jobs {

struct SingletonLease {
  std::string name;
  std::string holder;
  std::uint64_t generation = 0;
  std::uint64_t term = 0;
  std::int64_t expires_at_unix = 0;
};

// Held: the text of the holder that has the lease now.
struct LeaseHeld {
  std::string holder;
};
using LeaseAcquire = std::variant<SingletonLease, LeaseHeld>;

// Renewed: the new expiry; Lost: the lease is no longer this holder's.
struct LeaseRenewed {
  std::int64_t expires_at_unix = 0;
};
struct LeaseLost {};
using LeaseRenewal = std::variant<LeaseRenewed, LeaseLost>;

class OwnershipService {
 public:
  virtual ~OwnershipService() = default;
  virtual boost::asio::awaitable<core::Result<LeaseAcquire>> acquire_singleton(std::string name,
                                                                              std::string holder) = 0;
  virtual boost::asio::awaitable<core::Result<LeaseRenewal>> renew_singleton(SingletonLease lease) = 0;
  // Released; true when the lease was no longer this holder's.
  virtual boost::asio::awaitable<core::Result<bool>> release_singleton(SingletonLease lease) = 0;
  // The authority's current epoch; none when it is not assigned.
  virtual boost::asio::awaitable<std::optional<std::uint64_t>> read_authority(std::string authority) = 0;
  virtual boost::asio::awaitable<bool> authority_epoch_current(std::string authority, std::uint64_t epoch) = 0;
};

}  // namespace didiz::driver::jobs
