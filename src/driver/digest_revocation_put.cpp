// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/digest_revocation_put.hpp"

#include "driver/state/app_state.hpp"

namespace didiz::driver {

namespace meta = storage::meta;

std::optional<bool> DigestRevocationCache::get(const std::string& digest) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(digest);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t DigestRevocationCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool DigestRevocationCache::fill(std::string digest, bool revoked, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;  // a writer changed revocations since the read
  if (entries_.size() >= capacity_ && !entries_.contains(digest)) entries_.clear();
  entries_.insert_or_assign(std::move(digest), revoked);
  return true;
}

void DigestRevocationCache::invalidate(const std::string& digest) {
  std::lock_guard lock(mutex_);
  ++generation_;
  entries_.erase(digest);
}

void DigestRevocationCache::invalidate_all() {
  std::lock_guard lock(mutex_);
  ++generation_;
  entries_.clear();
}

std::size_t DigestRevocationCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

// Runs one store change of `digest`'s revocation on the pool while holding the
// revocation gate's lock: the gate's cached answer is reset first and, when
// the store answered, the digest's cache entry is dropped before the release.
template <class Result, class Job>
boost::asio::awaitable<Result> change_under_gate(const RevocationWriters& writers, const std::string& digest,
                                                 Job job, Result (*pool_failure)(std::string)) {
  Result result;
  auto guard = co_await writers.gate->lock();
  writers.gate->reset_locked();
  auto task = writers.pool->spawn(std::move(job));
  auto done = co_await task.join();
  if (!done) {
    result = pool_failure(done.error().message);
  } else {
    result = std::move(*done);
  }
  if (result) writers.cache->invalidate(digest);
  co_return result;
}

meta::RevocationPutResult<meta::DigestRevocationPutOutcome> put_pool_failure(std::string message) {
  return std::unexpected(meta::RevocationPutError{meta::MetaError::transaction(std::move(message))});
}

meta::MetaResult<meta::DigestRevocationLiftOutcome> lift_pool_failure(std::string message) {
  return std::unexpected(meta::MetaError::transaction(std::move(message)));
}

}  // namespace

boost::asio::awaitable<meta::RevocationPutResult<meta::DigestRevocationPutOutcome>> put_digest_revocation(
    RevocationWriters writers, meta::MetaStore store, std::int64_t now_unix, std::string digest, std::string reason,
    std::string actor) {
  auto job = [store, digest, reason, actor, now_unix] {
    return meta::put_digest_revocation(store, digest, reason, actor, now_unix);
  };
  auto change = change_under_gate(writers, digest, std::move(job), &put_pool_failure);
  auto result = co_await std::move(change);
  if (!result) co_return result;
  const bool changed = result->kind != meta::RevocationPutOutcome::Unchanged;
  emit_revocation_security_event(kRevocationPutAction, digest, actor, changed);
  if (changed && writers.mark_search_stale) writers.mark_search_stale();
  co_return result;
}

boost::asio::awaitable<meta::MetaResult<meta::DigestRevocationLiftOutcome>> lift_digest_revocation(
    RevocationWriters writers, meta::MetaStore store, std::int64_t now_unix, std::string digest, std::string actor) {
  auto job = [store, digest, actor, now_unix] { return meta::lift_digest_revocation(store, digest, actor, now_unix); };
  auto change = change_under_gate(writers, digest, std::move(job), &lift_pool_failure);
  auto result = co_await std::move(change);
  if (!result) co_return result;
  const bool changed = result->kind == meta::DigestRevocationLiftOutcome::Kind::Lifted;
  emit_revocation_security_event(kRevocationLiftAction, digest, actor, changed);
  if (changed && writers.mark_search_stale) writers.mark_search_stale();
  co_return result;
}

}  // namespace didiz::driver

namespace didiz::driver::state {

boost::asio::awaitable<storage::meta::RevocationPutResult<storage::meta::DigestRevocationPutOutcome>>
AppState::put_digest_revocation(const std::string& digest, const std::string& reason,
                                const std::string& actor) const {
  const std::int64_t now = core_->now_unix();
  if (!revocation_writers_ || !core_->meta) {
    auto missing = []() -> boost::asio::awaitable<
                            storage::meta::RevocationPutResult<storage::meta::DigestRevocationPutOutcome>> {
      co_return std::unexpected(storage::meta::RevocationPutError{
          storage::meta::MetaError::driver_precondition("digest revocation writers are not installed")});
    };
    return missing();
  }
  return driver::put_digest_revocation(*revocation_writers_, *core_->meta, now, digest, reason, actor);
}

boost::asio::awaitable<storage::meta::MetaResult<storage::meta::DigestRevocationLiftOutcome>>
AppState::lift_digest_revocation(const std::string& digest, const std::string& actor) const {
  const std::int64_t now = core_->now_unix();
  if (!revocation_writers_ || !core_->meta) {
    auto missing =
        []() -> boost::asio::awaitable<storage::meta::MetaResult<storage::meta::DigestRevocationLiftOutcome>> {
      co_return std::unexpected(
          storage::meta::MetaError::driver_precondition("digest revocation writers are not installed"));
    };
    return missing();
  }
  return driver::lift_digest_revocation(*revocation_writers_, *core_->meta, now, digest, actor);
}

}  // namespace didiz::driver::state
