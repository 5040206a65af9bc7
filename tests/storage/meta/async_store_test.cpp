#include "storage/meta/async_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include "core/async/io_thread.hpp"
#include "core/try.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

TEST(AsyncMetaStore, RunsStoreWorkOffTheIoThreadWithOneWriterAtATime) {
  TempDir dir;
  auto store = MetaStore::open(dir.db());
  ASSERT_TRUE(store) << store.error().text();
  core::async::BlockingPool pool({.threads = 8, .thread_name = "test-meta"});
  AsyncMetaStore async(*store, pool);
  EXPECT_EQ(async.write_bound().available_permits(), 1u);

  boost::asio::io_context io;
  std::atomic<int> writing{0};
  std::atomic<int> most{0};
  std::atomic<int> on_io{0};
  auto body = [&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 6; ++i) {
      auto w = [&, i](const MetaStore& s) {
        if (core::async::on_io_thread()) ++on_io;
        int now = ++writing;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto put = s.put_driver_record("k/" + std::to_string(i), "v" + std::to_string(i));
        --writing;
        return put;
      };
      auto r = co_await async.write(std::move(w));
      EXPECT_TRUE(r && *r);
    }
  };
  // Six coroutines at once, all on an I/O thread.
  std::vector<std::future<void>> done;
  for (int i = 0; i < 6; ++i) done.push_back(boost::asio::co_spawn(io, body(), boost::asio::use_future));
  {
    core::async::IoThreadMark mark;
    io.run();
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(on_io.load(), 0);

  io.restart();
  auto read = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::optional<std::string>> {
        auto got = co_await async.read([](const MetaStore& s) { return s.read_driver_record("k/3"); });
        co_return got && *got ? **got : std::nullopt;
      },
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(read.get(), "v3");
}

TEST(AsyncMetaStore, CommitsAWriteTransactionOnlyWhenItsWorkSucceeds) {
  TempDir dir;
  auto store = MetaStore::open(dir.db());
  ASSERT_TRUE(store);
  core::async::BlockingPool pool({.threads = 2, .thread_name = "test-meta"});
  AsyncMetaStore async(*store, pool);
  auto before = store->read_reference_revision();
  ASSERT_TRUE(before);

  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
        auto kept = co_await async.write_transaction([](WriteTransaction& txn) -> MetaResult<int> {
          DIDIZ_TRY_VOID(bump_reference_revision(txn));
          return 1;
        });
        auto dropped = co_await async.write_transaction([](WriteTransaction& txn) -> MetaResult<int> {
          DIDIZ_TRY_VOID(bump_reference_revision(txn));
          return std::unexpected(MetaError::decode("refused on purpose"));
        });
        co_return std::pair{kept.has_value(), dropped.has_value()};
      },
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(f.get(), (std::pair{true, false}));
  EXPECT_EQ(*store->read_reference_revision(), *before + 1);
}

}  // namespace
}  // namespace didiz::storage::meta

namespace didiz::storage::meta {
namespace {

#ifndef NDEBUG
TEST(AsyncMetaStoreDeathTest, AWriteTransactionOnAnIoThreadStopsTheProcess) {
  TempDir dir;
  auto store = MetaStore::open(dir.db());
  ASSERT_TRUE(store);
  EXPECT_DEATH(
      {
        core::async::IoThreadMark mark;
        (void)store->begin_write();
      },
      "a metadata write transaction must not run on an I/O thread");
  EXPECT_TRUE(store->begin_read());  // reads are not refused
}
#endif

}  // namespace
}  // namespace didiz::storage::meta
