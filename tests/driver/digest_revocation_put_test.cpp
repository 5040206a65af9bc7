#include "driver/digest_revocation_put.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>

#include "driver/state/app_state.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver {
namespace {

namespace asio = boost::asio;
namespace meta = storage::meta;
using Outcome = meta::RevocationPutOutcome;

std::string hex(char c) { return std::string(64, c); }

class DigestRevocationPutTest : public ::testing::Test {
 protected:
  DigestRevocationPutTest() {
    store_ = *meta::MetaStore::open(dir_.db());
    writers_.gate = std::make_shared<const RevocationGate>(*store_, *pool_);
    writers_.cache = std::make_shared<DigestRevocationCache>();
    writers_.pool = pool_;
    writers_.mark_search_stale = [this] { ++stale_marks_; };
    state::ServingCore core;
    core.meta = *store_;
    core.clock = [this] { return now_.load(); };
    state_.emplace(std::move(core));
    state_->install_revocation_writers(writers_);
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
  meta::RevocationPutResult<meta::DigestRevocationPutOutcome> put(const std::string& digest,
                                                                 const std::string& reason,
                                                                 const std::string& actor) {
    return run(state_->put_digest_revocation(digest, reason, actor));
  }
  // Caches an answer for `digest` as a reader would.
  void cache(const std::string& digest) {
    ASSERT_TRUE(writers_.cache->fill(digest, false, writers_.cache->generation()));
  }

  meta::test_support::TempDir dir_;
  std::optional<meta::MetaStore> store_;
  // The pool goes before the io_context: its threads may still post a
  // finished job's answer to it. (The state and writers holding it go first.)
  asio::io_context io_;
  std::shared_ptr<core::async::BlockingPool> pool_ =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  RevocationWriters writers_;
  std::atomic<std::int64_t> now_{100};
  std::atomic<int> stale_marks_{0};
  std::optional<state::AppState> state_;
};

TEST_F(DigestRevocationPutTest, CreatesRetriesRefusesAndReopensDroppingTheCacheEntry) {
  const std::string d = hex('a');
  cache(d);
  auto created = put(d, "malware", "usr_1");
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->kind, Outcome::Created);
  EXPECT_EQ(created->record.revision, 1u);
  EXPECT_EQ(created->record.created_at_unix, 100);
  EXPECT_EQ(writers_.cache->get(d), std::nullopt);
  EXPECT_EQ(stale_marks_, 1);
  const auto serial = *store_->current_serial();

  // The idempotent retry writes no journal entry, marks nothing stale, but
  // still drops the cache entry.
  cache(d);
  now_ = 150;
  auto same = put(d, "malware", "usr_2");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->kind, Outcome::Unchanged);
  EXPECT_EQ(same->record, created->record);
  EXPECT_EQ(*store_->current_serial(), serial);
  EXPECT_EQ(writers_.cache->get(d), std::nullopt);
  EXPECT_EQ(stale_marks_, 1);

  // Another reason, by one letter's case too, is refused; the cache entry stays.
  cache(d);
  auto refused = put(d, "Malware", "usr_2");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().already_revoked());
  EXPECT_EQ(writers_.cache->get(d), std::optional<bool>(false));
  EXPECT_EQ(meta::read_digest_revocation(*store_, d)->value(), created->record);

  ASSERT_TRUE(meta::lift_digest_revocation(*store_, d, "usr_3", 160));
  now_ = 200;
  auto reopened = put(d, "worse", "usr_4");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->kind, Outcome::Reopened);
  EXPECT_EQ(reopened->record.revision, 3u);  // created 1, lifted 2
  EXPECT_EQ(reopened->record.reason, "worse");
  EXPECT_EQ(reopened->record.created_by, "usr_4");
  EXPECT_EQ(reopened->record.created_at_unix, 200);
  EXPECT_FALSE(reopened->record.lifted);
  EXPECT_EQ(stale_marks_, 2);
}

TEST_F(DigestRevocationPutTest, AGateHoldingNoneActiveAnswersTrueAfterAPut) {
  EXPECT_FALSE(*run(writers_.gate->read_active_revocations()));
  EXPECT_EQ(writers_.gate->state(), 1);  // cached "none active"
  ASSERT_TRUE(put(hex('b'), "malware", "usr_1"));
  EXPECT_TRUE(*run(writers_.gate->read_active_revocations()));
}

TEST_F(DigestRevocationPutTest, AReadOnlyStoreFailsKeepsTheCacheEntryAndStillResetsTheGate) {
  // A replica's store: written once, then opened read-only (the fixture's
  // writable store holds its own file).
  meta::test_support::TempDir replica;
  { ASSERT_TRUE(meta::MetaStore::open(replica.db())); }
  auto opened = meta::MetaStore::open_read_only(replica.db());
  ASSERT_TRUE(opened) << opened.error().text();
  auto ro = *opened;
  state::ServingCore core;
  core.meta = ro;
  core.clock = [] { return std::int64_t{1}; };
  state::AppState read_only(std::move(core));
  read_only.install_revocation_writers(writers_);
  EXPECT_FALSE(*run(writers_.gate->read_active_revocations()));
  const std::string d = hex('c');
  cache(d);
  auto refused = run(read_only.put_digest_revocation(d, "malware", "usr_1"));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().already_revoked());
  EXPECT_TRUE(refused.error().text().ends_with("metadata store is read-only")) << refused.error().text();
  EXPECT_EQ(writers_.cache->get(d), std::optional<bool>(false));
  EXPECT_EQ(writers_.gate->state(), 0);
  EXPECT_EQ(stale_marks_, 0);
}

TEST_F(DigestRevocationPutTest, LiftsOnceThenAnswersAlreadyLiftedAndNotFoundDroppingTheCacheEntry) {
  using Kind = meta::DigestRevocationLiftOutcome::Kind;
  const std::string d = hex('e');
  ASSERT_TRUE(put(d, "malware", "usr_1"));
  ASSERT_EQ(stale_marks_, 1);

  cache(d);
  now_ = 300;
  auto lifted = run(state_->lift_digest_revocation(d, "usr_2"));
  ASSERT_TRUE(lifted) << lifted.error().text();
  EXPECT_EQ(lifted->kind, Kind::Lifted);
  ASSERT_TRUE(lifted->record && lifted->record->lifted);
  EXPECT_EQ(lifted->record->lifted->lifted_by, "usr_2");
  EXPECT_EQ(lifted->record->lifted->lifted_at_unix, 300);
  EXPECT_EQ(lifted->record->revision, 2u);
  EXPECT_EQ(lifted->record->reason, "malware");  // kept from the active record
  EXPECT_EQ(writers_.cache->get(d), std::nullopt);
  EXPECT_EQ(stale_marks_, 2);
  EXPECT_FALSE(*run(writers_.gate->read_active_revocations()));
  const auto serial = *store_->current_serial();

  // A second lift writes nothing and marks nothing stale, but still drops
  // the cache entry; an unknown digest answers NotFound the same way.
  cache(d);
  auto again = run(state_->lift_digest_revocation(d, "usr_3"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, Kind::AlreadyLifted);
  EXPECT_EQ(again->record, lifted->record);
  EXPECT_EQ(*store_->current_serial(), serial);
  EXPECT_EQ(writers_.cache->get(d), std::nullopt);

  const std::string unknown = hex('f');
  cache(unknown);
  auto missing = run(state_->lift_digest_revocation(unknown, "usr_3"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, Kind::NotFound);
  EXPECT_FALSE(missing->record);
  EXPECT_EQ(writers_.cache->get(unknown), std::nullopt);
  EXPECT_EQ(stale_marks_, 2);
}

TEST_F(DigestRevocationPutTest, ALiftWithoutInstalledWritersFailsWithThePrecondition) {
  state::ServingCore core;
  core.meta = *store_;
  state::AppState bare(std::move(core));
  auto refused = run(bare.lift_digest_revocation(hex('a'), "usr_1"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("digest revocation writers are not installed"), std::string::npos);
}

TEST(DigestRevocationCache, AFillThatStartedBeforeAnInvalidationIsRefused) {
  DigestRevocationCache cache(2);
  const auto before = cache.generation();
  cache.invalidate(hex('a'));
  EXPECT_FALSE(cache.fill(hex('a'), false, before));
  EXPECT_EQ(cache.get(hex('a')), std::nullopt);
  const auto now = cache.generation();
  EXPECT_TRUE(cache.fill(hex('a'), true, now));
  EXPECT_TRUE(cache.fill(hex('b'), false, now));
  EXPECT_TRUE(cache.fill(hex('c'), false, now));  // full: starts afresh
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(hex('c')), std::optional<bool>(false));
}

}  // namespace
}  // namespace didiz::driver
