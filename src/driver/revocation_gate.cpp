// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/revocation_gate.hpp"

#include "events/security/security_event.hpp"

namespace didiz::driver {

namespace meta = storage::meta;

RevocationGate::RevocationGate(meta::MetaStore meta, core::async::BlockingPool& pool, Reader read)
    : meta_(std::move(meta)),
      pool_(&pool),
      read_(read ? std::move(read) : Reader(&meta::has_active_digest_revocations)),
      lock_("revocation gate") {}

boost::asio::awaitable<meta::MetaResult<bool>> RevocationGate::read_active_revocations() const {
  const std::uint8_t known = state();
  if (known != 0) co_return known == 2;
  auto guard = co_await lock_.lock();
  // A reader that waited for the lock may find the answer published meanwhile.
  std::uint64_t started = state_.load(std::memory_order_acquire);
  if (state_of(started) != 0) co_return state_of(started) == 2;
  // Publish over the generation this read started under only.
  auto read = [store = meta_, reader = read_] { return reader(store); };
  auto task = pool_->spawn(std::move(read));
  auto answer = co_await task.join();
  if (!answer) co_return std::unexpected(meta::MetaError::transaction(answer.error().message));
  if (!*answer) co_return std::unexpected(answer->error());
  std::uint64_t expected = started;
  (void)state_.compare_exchange_strong(expected, started | (**answer ? 2 : 1), std::memory_order_acq_rel);
  co_return **answer;
}

void RevocationGate::reset_locked() const {
  std::uint64_t word = state_.load(std::memory_order_acquire);
  while (!state_.compare_exchange_weak(word, ((word >> 8) + 1) << 8, std::memory_order_acq_rel)) {
  }
}

void RevocationGate::reset_on_revocations_replaced(const std::shared_ptr<const RevocationGate>& gate) {
  std::weak_ptr<const RevocationGate> weak = gate;
  gate->meta_.set_revocations_replaced_hook([weak] {
    if (auto live = weak.lock()) live->reset_locked();
  });
}

template <class T>
boost::asio::awaitable<core::Result<T>> RevocationGate::write_locked(
    std::function<meta::MetaResult<T>(const meta::MetaStore&)> write) const {
  auto guard = co_await lock_.lock();
  auto job = [store = meta_, write = std::move(write)] { return write(store); };
  auto task = pool_->spawn(std::move(job));
  auto done = co_await task.join();
  reset_locked();  // also after a failure: the write may have committed before it failed
  if (!done) co_return std::unexpected(done.error().to_error());
  if (!*done) co_return core::fail(done->error().text());
  co_return std::move(**done);
}

boost::asio::awaitable<core::Result<meta::DigestRevocationPutOutcome>> RevocationGate::put_revocation(
    std::function<meta::MetaResult<meta::DigestRevocationPutOutcome>(const meta::MetaStore&)> put) const {
  auto writing = write_locked(std::move(put));
  co_return co_await std::move(writing);
}

boost::asio::awaitable<core::Result<meta::DigestRevocationLiftOutcome>> RevocationGate::lift_revocation(
    std::function<meta::MetaResult<meta::DigestRevocationLiftOutcome>(const meta::MetaStore&)> lift) const {
  auto writing = write_locked(std::move(lift));
  co_return co_await std::move(writing);
}

void emit_revocation_security_event(std::string_view action, std::string_view digest, std::string_view actor,
                                    bool flag) {
  const std::string resource = "sha256:" + std::string(digest);
  events::security::IndexSecurityEvent event;
  event.action = action;
  event.result = "success";
  event.actor = actor;
  event.resource = resource;
  event.changed = flag;
  events::security::emit_index_security_event(event);
}

void abandon_blob_transfer(core::async::watch::Sender<BlobTransferState>& cell) {
  cell.send(std::string(kBlobTransferAbandoned));
}

}  // namespace didiz::driver
