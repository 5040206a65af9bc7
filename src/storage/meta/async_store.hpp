#pragma once
// The asynchronous face of the metadata store: store work awaited from
// coroutines, run on the blocking pool.
//
// Every MetaStore operation blocks (SQLite, fsync of the write-ahead log), so
// I/O threads never call one directly: they await read()/write() (any
// blocking store calls) or read_transaction()/write_transaction() (one
// transaction handed to the work). Two named bounds keep the pool from filling
// with store work: "metadata reads" (default 16 at once) and "metadata
// writes", a bound of one, since the store serialises writers anyway and a
// second one would only hold a pool thread while it waits. A burst beyond the
// bounds queues as cheap waiting coroutines.
//
// As with every blocking-pool job, work once started runs to its end even if
// the awaiting coroutine is cancelled, and its bound's permit returns when the
// work ends. A job that ends by an exception answers the error kind
// "join_failed" (read()/write()) or a MetaError of kind Transaction naming it
// (the transaction forms).
//
// Thread-safety: a cheap copyable handle; copies share the bounds and may be
// used from any thread. The pool must outlive every awaited call.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "core/error.hpp"
#include "core/try.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

inline constexpr std::size_t kMetadataReadBound = 16;

class AsyncMetaStore {
 public:
  AsyncMetaStore(MetaStore store, core::async::BlockingPool& pool, std::size_t read_bound = kMetadataReadBound)
      : store_(std::move(store)),
        pool_(&pool),
        reads_("metadata reads", read_bound == 0 ? 1 : read_bound),
        writes_("metadata writes", 1) {}

  const MetaStore& store() const { return store_; }
  const core::async::Semaphore& read_bound() const { return reads_; }
  const core::async::Semaphore& write_bound() const { return writes_; }

  // Runs `work(const MetaStore&)`, which only reads, under the read bound.
  template <class F>
  boost::asio::awaitable<core::Result<std::invoke_result_t<F&, const MetaStore&>>> read(F work) const {
    co_return co_await run_bound(reads_, std::move(work));
  }

  // Runs `work(const MetaStore&)`, which may write, under the write bound.
  template <class F>
  boost::asio::awaitable<core::Result<std::invoke_result_t<F&, const MetaStore&>>> write(F work) const {
    co_return co_await run_bound(writes_, std::move(work));
  }

  // One read transaction: `work(ReadTransaction&)` answers MetaResult<T>.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, ReadTransaction&>> read_transaction(F work) const {
    auto job = [store = store_, work = std::move(work)]() mutable -> std::invoke_result_t<F&, ReadTransaction&> {
      auto txn = DIDIZ_TRY(store.begin_read());
      return work(txn);
    };
    auto outcome = co_await pool_->run(reads_, std::move(job));
    if (!outcome) co_return std::unexpected(join_failure(outcome.error()));
    co_return std::move(*outcome);
  }

  // One write transaction: `work(WriteTransaction&)` answers MetaResult<T>;
  // on success the transaction is committed (a failed commit answers its
  // error), on failure it is abandoned.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, WriteTransaction&>> write_transaction(F work) const {
    using R = std::invoke_result_t<F&, WriteTransaction&>;
    auto job = [store = store_, work = std::move(work)]() mutable -> R {
      auto txn = DIDIZ_TRY(store.begin_write());
      R result = work(txn);
      if (!result) return result;
      DIDIZ_TRY_VOID(txn.commit());
      return result;
    };
    auto outcome = co_await pool_->run(writes_, std::move(job));
    if (!outcome) co_return std::unexpected(join_failure(outcome.error()));
    co_return std::move(*outcome);
  }

 private:
  template <class F>
  boost::asio::awaitable<core::Result<std::invoke_result_t<F&, const MetaStore&>>> run_bound(
      const core::async::Semaphore& bound, F work) const {
    auto job = [store = store_, work = std::move(work)]() mutable { return work(std::as_const(store)); };
    auto outcome = co_await pool_->run(bound, std::move(job));
    if (!outcome) co_return std::unexpected(outcome.error().to_error());
    co_return std::move(*outcome);
  }

  static MetaError join_failure(const core::async::JoinError& e);

  MetaStore store_;
  core::async::BlockingPool* pool_;
  core::async::Semaphore reads_;
  core::async::Semaphore writes_;
};

}  // namespace didiz::storage::meta
