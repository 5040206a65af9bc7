#pragma once
// The revocation gate: lets artifact reads skip the per-digest revocation
// lookup while no digest revocation is active, and the two small shared
// operations beside it (the revocation security event and the abandonment of
// a shared blob transfer).
//
// The gate caches one byte: 0 unknown, 1 none active, 2 some active. A reader
// answers from the cache when it is known and otherwise reads the store under
// the gate's lock (an asynchronous lock, so no I/O thread ever blocks behind a
// write transaction) and publishes the answer. Every writer of digest
// revocations (put, lift, replicated pages and checkpoint installs) must hold
// the same lock across its write and reset the cache to unknown before
// releasing it: put_revocation() and lift_revocation() do so; other writers
// call lock() and reset_locked() themselves. A writer that skips the reset
// lets a cached "none active" serve revoked digests.
//
// Every reset also advances a generation, and a reader publishes its answer
// only while the generation it started under is current: a writer that
// cannot take the asynchronous lock (a checkpoint install on a blocking
// thread of the storage layer) may reset without it, through the store's
// revocations-replaced hook that reset_on_revocations_replaced() installs.
//
// Thread-safety: all methods may be called from any thread.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/watch.hpp"
#include "core/error.hpp"
#include "storage/meta/records/revocations.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver {

class RevocationGate {
 public:
  using Reader = std::function<storage::meta::MetaResult<bool>(const storage::meta::MetaStore&)>;
  // `read` answers whether any revocation is active (the store's count by default).
  RevocationGate(storage::meta::MetaStore meta, core::async::BlockingPool& pool, Reader read = {});

  // True when some digest revocation is active, or the store's error (the
  // cache then stays unknown and the next call reads again).
  boost::asio::awaitable<storage::meta::MetaResult<bool>> read_active_revocations() const;

  // The writers' lock; reset_locked() forgets the cached answer.
  boost::asio::awaitable<core::async::SemaphorePermit> lock() const { return lock_.lock(); }
  // Safe without the lock too (see above): a read in flight will not publish.
  void reset_locked() const;
  // 0 unknown, 1 none active, 2 some active.
  std::uint8_t state() const { return state_of(state_.load(std::memory_order_acquire)); }
  // Lets the store's wholesale revocation replacements (checkpoint installs)
  // reset this gate. The hook holds the gate weakly: the gate holds the store.
  static void reset_on_revocations_replaced(const std::shared_ptr<const RevocationGate>& gate);

  // The store's put and lift, each under the lock with the reset.
  boost::asio::awaitable<core::Result<storage::meta::DigestRevocationPutOutcome>> put_revocation(
      std::function<storage::meta::MetaResult<storage::meta::DigestRevocationPutOutcome>(
          const storage::meta::MetaStore&)> put) const;
  boost::asio::awaitable<core::Result<storage::meta::DigestRevocationLiftOutcome>> lift_revocation(
      std::function<storage::meta::MetaResult<storage::meta::DigestRevocationLiftOutcome>(
          const storage::meta::MetaStore&)> lift) const;

 private:
  template <class T>
  boost::asio::awaitable<core::Result<T>> write_locked(std::function<storage::meta::MetaResult<T>(
                                                          const storage::meta::MetaStore&)> write) const;

  storage::meta::MetaStore meta_;
  core::async::BlockingPool* pool_;
  Reader read_;
  // The generation above the low byte; the answer in the low byte (0 unknown).
  static std::uint8_t state_of(std::uint64_t word) { return static_cast<std::uint8_t>(word & 0xff); }

  core::async::AsyncMutex lock_;
  mutable std::atomic<std::uint64_t> state_{0};
};

// Logs the security event of a digest revocation change: resource
// "sha256:<digest>", the action, the actor, outcome "success" and the flag.
void emit_revocation_security_event(std::string_view action, std::string_view digest, std::string_view actor,
                                    bool flag);

// A shared blob transfer's cell: none while pending, else the failure text.
using BlobTransferState = std::optional<std::string>;
inline constexpr std::string_view kBlobTransferAbandoned = "blob transfer abandoned";
// Tells every waiter that the transfer will not complete.
void abandon_blob_transfer(core::async::watch::Sender<BlobTransferState>& cell);

}  // namespace didiz::driver
