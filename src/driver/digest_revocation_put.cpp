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

boost::asio::awaitable<meta::RevocationPutResult<meta::DigestRevocationPutOutcome>> put_digest_revocation(
    RevocationWriters writers, meta::MetaStore store, std::int64_t now_unix, std::string digest, std::string reason,
    std::string actor) {
  meta::RevocationPutResult<meta::DigestRevocationPutOutcome> result;
  {
    auto guard = co_await writers.gate->lock();
    writers.gate->reset_locked();
    auto job = [store, digest, reason, actor, now_unix] {
      return meta::put_digest_revocation(store, digest, reason, actor, now_unix);
    };
    auto task = writers.pool->spawn(std::move(job));
    auto done = co_await task.join();
    if (!done) {
      result = std::unexpected(meta::RevocationPutError{meta::MetaError::transaction(done.error().message)});
    } else {
      result = std::move(*done);
    }
    if (result) writers.cache->invalidate(digest);
  }
  if (!result) co_return result;
  const bool changed = result->kind != meta::RevocationPutOutcome::Unchanged;
  emit_revocation_security_event(kRevocationPutAction, digest, actor, changed);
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

}  // namespace didiz::driver::state
