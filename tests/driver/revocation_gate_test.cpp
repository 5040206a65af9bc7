#include "driver/revocation_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include "storage/meta/temp_dir.hpp"

namespace didiz::driver {
namespace {

namespace asio = boost::asio;
namespace meta = storage::meta;

class RevocationGateTest : public ::testing::Test {
 protected:
  RevocationGateTest() : pool_({.threads = 2, .thread_name = "test-gate"}) {
    auto store = meta::MetaStore::open(dir_.db());
    EXPECT_TRUE(store);
    store_ = *store;
  }
  template <class T>
  T run(asio::awaitable<T> body) {
    auto f = asio::co_spawn(io_, std::move(body), asio::use_future);
    io_.restart();
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      io_.run_one_for(std::chrono::milliseconds(5));
      io_.restart();
    }
    return f.get();
  }
  meta::test_support::TempDir dir_;
  std::optional<meta::MetaStore> store_;
  // The pool goes first: its threads may still post a finished job's answer
  // to the io_context, which must outlive them.
  asio::io_context io_;
  core::async::BlockingPool pool_;
};

TEST_F(RevocationGateTest, ReadsTheStoreOnceUntilAWriterResetsIt) {
  std::atomic<int> reads{0};
  std::atomic<bool> fail{true};
  std::atomic<bool> active{false};
  RevocationGate gate(*store_, pool_, [&](const meta::MetaStore&) -> meta::MetaResult<bool> {
    ++reads;
    if (fail) return std::unexpected(meta::MetaError::storage("disk gone"));
    return active.load();
  });
  auto failed = run(gate.read_active_revocations());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "disk gone");
  EXPECT_EQ(gate.state(), 0);  // an error leaves it unknown
  fail = false;
  EXPECT_FALSE(*run(gate.read_active_revocations()));
  EXPECT_FALSE(*run(gate.read_active_revocations()));
  EXPECT_EQ(reads.load(), 2);  // the second answer came from the cache
  EXPECT_EQ(gate.state(), 1);

  active = true;
  auto put = run(gate.put_revocation([](const meta::MetaStore&) -> meta::MetaResult<meta::DigestRevocationPutOutcome> {
    return meta::DigestRevocationPutOutcome{};
  }));
  ASSERT_TRUE(put);
  EXPECT_EQ(gate.state(), 0);
  EXPECT_TRUE(*run(gate.read_active_revocations()));
  EXPECT_EQ(reads.load(), 3);
}

TEST_F(RevocationGateTest, ReadsTheRealRevocationCount) {
  RevocationGate gate(*store_, pool_);
  auto none = run(gate.read_active_revocations());
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);
}

TEST_F(RevocationGateTest, AResetDuringAReadKeepsTheAnswerUnpublished) {
  // A writer without the lock (a checkpoint install) resets while a reader's
  // store read is in flight: the reader's answer predates the write.
  std::shared_ptr<RevocationGate> gate;
  int reads = 0;
  gate = std::make_shared<RevocationGate>(*store_, pool_, [&](const meta::MetaStore&) -> meta::MetaResult<bool> {
    if (++reads == 1) gate->reset_locked();
    return false;
  });
  EXPECT_FALSE(*run(gate->read_active_revocations()));
  EXPECT_EQ(gate->state(), 0);
  EXPECT_FALSE(*run(gate->read_active_revocations()));
  EXPECT_EQ(gate->state(), 1);
  EXPECT_EQ(reads, 2);
}

TEST_F(RevocationGateTest, ACheckpointInstallResetsTheGate) {
  auto gate = std::make_shared<RevocationGate>(*store_, pool_);
  RevocationGate::reset_on_revocations_replaced(gate);
  ASSERT_TRUE(*run(gate->read_active_revocations()) == false);
  EXPECT_EQ(gate->state(), 1);
  meta::CheckpointManifest manifest;
  manifest.serial = 5;
  ASSERT_TRUE(store_->install_checkpoint({}, manifest, "replica-state"));
  EXPECT_EQ(gate->state(), 0);
  gate.reset();  // the hook holds the gate weakly
  ASSERT_TRUE(store_->install_checkpoint({}, manifest, "replica-state"));
}

TEST(BlobTransfer, AbandoningWakesEveryWaiterWithTheText) {
  auto [tx, rx] = core::async::watch::channel<BlobTransferState>(std::nullopt);
  auto rx2 = tx.subscribe();
  asio::io_context io;
  int woken = 0;
  auto waiter = [&](core::async::watch::Receiver<BlobTransferState> r) -> asio::awaitable<void> {
    auto changed = co_await r.changed();
    EXPECT_TRUE(changed.has_value());
    EXPECT_EQ(r.borrow(), std::optional<std::string>("blob transfer abandoned"));
    ++woken;
  };
  asio::co_spawn(io, waiter(std::move(rx)), asio::detached);
  asio::co_spawn(io, waiter(std::move(rx2)), asio::detached);
  io.poll();
  abandon_blob_transfer(tx);
  io.run();
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace didiz::driver
