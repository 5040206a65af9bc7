#pragma once
// Digest revocation writes as the serving state performs them.
//
// A put creates, retries or reopens one digest's revocation through the
// store's put on the blocking pool, while holding the revocation gate's lock.
// Under that lock it first resets the gate's cached "any revocation active"
// answer to unknown (a gate that kept "none active" would go on serving the
// digest just revoked) and, once the store answered, drops the digest from the
// revocation cache, so a cache fill after the release reads the committed row.
// The security event and the search staleness mark follow after the release.
// A lift takes the same lock, resets the same answer and drops the same cache
// entry around the store's lift.
//
// DigestRevocationCache is the per-digest answer cache the serving paths
// consult once the gate says some revocation is active. Its generation lets a
// reader that looked the store up before a writer's invalidation refuse to
// publish its stale answer.
//
// Thread-safety: every method may be called from any thread; the put never
// blocks an I/O thread (the transaction runs on the blocking pool).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/async/blocking_pool.hpp"
#include "driver/revocation_gate.hpp"
#include "storage/meta/records/revocations.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver {

// Whether a digest (64 hex digits) is revoked, as last read from the store.
// Holds at most `capacity` answers; a fill into a full cache starts it afresh.
class DigestRevocationCache {
 public:
  explicit DigestRevocationCache(std::size_t capacity = 65'536) : capacity_(capacity) {}
  std::optional<bool> get(const std::string& digest) const;
  // The generation to pass to fill(); read it before reading the store.
  std::uint64_t generation() const;
  // Stores `revoked` unless an invalidation happened since `generation` was
  // read; true when stored.
  bool fill(std::string digest, bool revoked, std::uint64_t generation);
  // Drops the digest's answer (writers, under the revocation gate's lock).
  void invalidate(const std::string& digest);
  // Drops every answer (a wholesale replacement of the revocations).
  void invalidate_all();
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> entries_;
  std::uint64_t generation_ = 0;
};

// The parts of the serving state that revocation writers use.
struct RevocationWriters {
  std::shared_ptr<const RevocationGate> gate;   // the revocation lock and flag
  std::shared_ptr<DigestRevocationCache> cache;
  std::shared_ptr<core::async::BlockingPool> pool;
  std::function<void()> mark_search_stale;      // null: no search engine
};

inline constexpr std::string_view kRevocationPutAction = "digest_revocation_put";

// Creates, retries (Unchanged) or reopens the revocation of `digest` (64
// lowercase hex digits) with `reason` by `actor` at `now_unix`. Answers the
// outcome with the record, or the store's failure / AlreadyRevoked; on a
// failure nothing is written, the cache entry stays and no event is emitted,
// but the gate's answer stays reset.
boost::asio::awaitable<storage::meta::RevocationPutResult<storage::meta::DigestRevocationPutOutcome>>
put_digest_revocation(RevocationWriters writers, storage::meta::MetaStore meta, std::int64_t now_unix,
                      std::string digest, std::string reason, std::string actor);

inline constexpr std::string_view kRevocationLiftAction = "digest_revocation_lift";

// Lifts the active revocation of `digest` by `actor` at `now_unix`. Answers
// Lifted, AlreadyLifted (nothing written) or NotFound with the store's record,
// or the store's failure (read-only included), after which nothing is written,
// the cache entry stays and no event is emitted. The security event reports
// `changed` only for Lifted, which alone marks search state stale.
boost::asio::awaitable<storage::meta::MetaResult<storage::meta::DigestRevocationLiftOutcome>>
lift_digest_revocation(RevocationWriters writers, storage::meta::MetaStore meta, std::int64_t now_unix,
                       std::string digest, std::string actor);

}  // namespace didiz::driver
