#include "storage/meta/records/driver_commit.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "storage/meta/content/reclaim_guard.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::TempDir;
using Result = std::expected<std::pair<int, DriverJournal>, std::string>;

const std::string kDigest(64, 'a');

template <class F>
std::expected<int, std::variant<std::string, MetaError>> commit(const MetaStore& store, F&& work) {
  return commit_driver_transaction<int, std::string>(store, std::forward<F>(work));
}

DriverJournal records(std::vector<std::string> r) { return DriverJournal(std::move(r)); }

TEST(DriverCommit, JournalsTheFinalStateOfEachKeyOnTheLastEntry) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = commit(store, [](DriverTransaction& tx) -> Result {
    EXPECT_TRUE(*tx.put("pypi/a", "1"));
    EXPECT_FALSE(*tx.put("pypi/a", "2"));
    EXPECT_TRUE(*tx.put("pypi/b", "b"));
    EXPECT_TRUE(*tx.put("pypi/c", "c"));
    EXPECT_TRUE(*tx.remove("pypi/c"));
    EXPECT_FALSE(*tx.remove("pypi/missing"));
    EXPECT_TRUE(tx.put_local("pypi/cache", "x").has_value());
    EXPECT_EQ(*tx.get("pypi/a"), "2");  // reads see the commit's own writes
    // A set by digest, then size: both sizes stay, the repeated pair collapses.
    EXPECT_TRUE(tx.reference_blob(kDigest, 7).has_value());
    EXPECT_TRUE(tx.reference_blob(kDigest, 1).has_value());
    EXPECT_TRUE(tx.reference_blob(kDigest, 7).has_value());
    return std::pair{42, records({"op1", "op2"})};
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(*store.read_reference_revision(), 1u);
  auto page = store.read_change_page(0, 10);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].record, "op1");
  EXPECT_TRUE(page->entries[0].mutations.empty());
  EXPECT_EQ(page->entries[1].mutations,
            (std::vector<DriverMutation>{DriverMutation::put("pypi/a", "2"), DriverMutation::put("pypi/b", "b"),
                                         DriverMutation::remove("pypi/c")}));
  EXPECT_EQ(page->entries[1].blobs, (std::vector<DriverBlobReference>{{kDigest, 1}, {kDigest, 7}}));
}

TEST(DriverCommit, RevisionAndSerialFollowWhatChanged) {
  struct Case {
    const char* name;
    std::function<void(DriverTransaction&)> work;
    std::vector<std::string> records;
    std::uint64_t revision;
    std::uint64_t serial;
  };
  const std::vector<Case> cases = {
      {"read only", [](DriverTransaction& tx) { (void)tx.get("k"); }, {"op"}, 0, 1},
      {"removal of a missing key", [](DriverTransaction& tx) { (void)tx.remove("k"); }, {"op"}, 0, 1},
      {"local write", [](DriverTransaction& tx) { (void)tx.put_local("k", "v"); }, {"op"}, 1, 1},
      {"write without record", [](DriverTransaction& tx) { (void)tx.put("k", "v"); }, {}, 1, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir);
    auto r = commit(store, [&](DriverTransaction& tx) -> Result {
      c.work(tx);
      return std::pair{0, records(c.records)};
    });
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*store.read_reference_revision(), c.revision) << c.name;
    EXPECT_EQ(*store.current_serial(), c.serial) << c.name;
    if (c.serial) {
      EXPECT_TRUE(store.read_change_page(0, 1)->entries[0].mutations.empty()) << c.name;
    }
  }
}

TEST(DriverCommit, FailuresStoreNothing) {
  TempDir dir;
  {
    auto store = open_store(dir);
    auto own = commit(store, [](DriverTransaction& tx) -> Result {
      (void)tx.put("k", "v");
      return std::unexpected(std::string("closure failed"));
    });
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(std::get<0>(own.error()), "closure failed");

    auto webhook = commit(store, [](DriverTransaction& tx) -> Result {
      (void)tx.put("k", "v");
      tx.touch_policy_input("pypi");
      tx.queue_webhook_event({"pypi", {}, "e", "{}", 0});
      return std::pair{0, records({"op"})};
    });
    ASSERT_FALSE(webhook.has_value());
    EXPECT_EQ(std::get<1>(webhook.error()).kind(), MetaErrorKind::DriverPrecondition);
    EXPECT_EQ(*store.read_driver_record("k"), std::nullopt);
    EXPECT_EQ(*store.read_reference_revision(), 0u);
    EXPECT_EQ(*store.current_serial(), 0u);
    EXPECT_EQ(*read_policy_input_generation(store, "pypi"), PolicyInputGeneration{});
  }
  auto ro = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value());
  bool ran = false;
  auto refused = commit(*ro, [&](DriverTransaction&) -> Result {
    ran = true;
    return std::pair{0, records({})};
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::get<1>(refused.error()).is_read_only_refusal());
  EXPECT_FALSE(ran);
}

TEST(DriverCommit, SideEffectsCommitWithTheRows) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = commit(store, [](DriverTransaction& tx) -> Result {
    (void)tx.put("pypi/x", "v");
    tx.touch_policy_input("pypi");
    tx.touch_policy_input("pypi");
    tx.queue_webhook_event({"pypi", {"ci"}, "e", "{}", 9});
    return std::pair{0, records({"op"})};
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*read_policy_input_generation(store, "pypi"), (PolicyInputGeneration{1, 0, 0}));
  auto txn = store.begin_write();
  ASSERT_TRUE(set_policy_input_catalog(*txn, "oci", 7).has_value());
  ASSERT_TRUE(txn->commit().has_value());
  EXPECT_EQ(*read_policy_input_generation(store, "oci"), (PolicyInputGeneration{0, 7, 0}));
  const PolicyInputGeneration expected{1, 2, 3};
  EXPECT_EQ(PolicyInputGeneration::from_json("[1,2,3]"), expected);
  EXPECT_EQ(expected.to_json(), R"({"repository":1,"catalog":2,"policy":3})");
  EXPECT_FALSE(PolicyInputGeneration::from_json(R"({"repository":1,"catalog":2})").has_value());
  auto event = store.begin_read()->open_table(tables::kWebhookEvent);
  EXPECT_FALSE((*event)->is_empty().value());
}

TEST(DriverCommit, AReclaimGuardWrittenByTheScanBlocksEveryReferencePath) {
  TempDir dir;
  auto store = open_store(dir);
  std::int64_t now = 1000;
  store.set_clock([&] { return now; });
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(write_blob_reclaim_guard(*txn, kDigest, 1300).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto reference = [&] {
    return commit(store, [](DriverTransaction& tx) -> Result {
      (void)tx.put("pypi/file", "v");
      EXPECT_TRUE(tx.reference_blob(kDigest, 3).has_value());
      return std::pair{0, records({"op"})};
    });
  };
  // The placement path sees the same guard, under the same bare-hex key.
  {
    auto txn = store.begin_read();
    auto guarded = content::check_placement_reclaim_guard(*txn, kDigest);
    ASSERT_FALSE(guarded.has_value());
    EXPECT_EQ(guarded.error().kind(), MetaErrorKind::BlobReclaiming);
  }
  auto refused = reference();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<1>(refused.error()).text(),
            "blob " + kDigest + " is being reclaimed; publish the reference again once its deletion finishes");
  EXPECT_EQ(*store.read_driver_record("pypi/file"), std::nullopt);

  // Past the deadline, but with the scan holding the reclaim lock: still refused.
  now = 1300;
  {
    std::lock_guard<std::mutex> scan(store.blob_reclaim_lock());
    std::thread other([&] { EXPECT_FALSE(reference().has_value()); });
    other.join();
  }
  // Past the deadline with no scan: the stale guard is cleared and the
  // placement revision of the digest advances.
  ASSERT_TRUE(reference().has_value());
  auto txn = store.begin_write();
  EXPECT_TRUE(content::check_placement_reclaim_guard(*txn, kDigest).has_value());
  EXPECT_EQ(*bump_artifact_placement_revision(*txn, kDigest), 2u);
}

TEST(DriverCommit, CheckingAGuardNeverCreatesTheGuardTable) {
  TempDir dir;
  auto store = open_store(dir);
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(content::check_placement_reclaim_guard(*txn, kDigest).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  ASSERT_TRUE(commit(store, [](DriverTransaction& tx) -> Result {
                (void)tx.put("pypi/file", "v");
                EXPECT_TRUE(tx.reference_blob(kDigest, 3).has_value());
                return std::pair{0, records({"op"})};
              }).has_value());
  auto names = store.begin_read()->list_tables();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(std::count(names->begin(), names->end(), std::string(tables::kBlobReclaimGuard.name)), 0);
}

TEST(DriverCommit, PlacementsCommitWithTheRowsAndRespectGuards) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string other(64, 'b');
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(write_blob_reclaim_guard(*txn, other, 0).has_value());  // long expired, still a guard row
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto place = [&](const std::string& digest) {
    return commit(store, [&](DriverTransaction& tx) -> Result {
      (void)tx.put("pypi/" + digest, "v");
      EXPECT_TRUE(
          tx.record_placement(digest, {content::ArtifactSource::Hosted, content::ArtifactAvailability::Local})
              .has_value());
      return std::pair{0, records({"op"})};
    });
  };
  auto refused = place(other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<1>(refused.error()).kind(), MetaErrorKind::BlobReclaiming);
  EXPECT_EQ(*store.read_driver_record("pypi/" + other), std::nullopt);

  ASSERT_TRUE(place(kDigest).has_value());
  auto placement = content::read_artifact_placement(store, kDigest);
  ASSERT_TRUE(placement.has_value() && placement->has_value());
  EXPECT_EQ((*placement)->source, content::ArtifactSource::Hosted);
  auto txn = store.begin_read();
  EXPECT_EQ(*content::read_artifact_placement_revision(*txn, kDigest), 1u);
}

TEST(DriverCommit, DigestsOtherThanBareLowercaseHexAreRefused) {
  TempDir dir;
  auto store = open_store(dir);
  // Each spelling names the guarded blob but not its guard row, so accepting it
  // would let the reference slip past the reclaim check.
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(write_blob_reclaim_guard(*txn, kDigest, INT64_MAX).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  const std::vector<std::string> spellings = {"sha256:" + kDigest, std::string(64, 'A'), kDigest + "a",
                                              kDigest.substr(1), " " + kDigest.substr(1), ""};
  for (bool placement : {false, true}) {
    for (const auto& digest : spellings) {
      std::optional<MetaStatus> refused;
      auto r = commit(store, [&](DriverTransaction& tx) -> Result {
        (void)tx.put("pypi/file", "v");
        // The caller ignores the refusal: the commit must fail all the same.
        refused = placement ? tx.record_placement(digest, {content::ArtifactSource::Hosted,
                                                           content::ArtifactAvailability::Local})
                            : tx.reference_blob(digest, 3);
        return std::pair{0, records({"op"})};
      });
      ASSERT_TRUE(refused.has_value());
      ASSERT_FALSE(refused->has_value()) << digest;
      EXPECT_EQ(refused->error().kind(), MetaErrorKind::DriverPrecondition);
      ASSERT_FALSE(r.has_value()) << digest;
      EXPECT_EQ(std::get<1>(r.error()).kind(), MetaErrorKind::DriverPrecondition) << digest;
      EXPECT_EQ(*store.read_driver_record("pypi/file"), std::nullopt) << digest;
    }
  }
  EXPECT_EQ(*store.current_serial(), 0u);
}

TEST(DriverCommit, PlacementRevisionRefusesToWrap) {
  TempDir dir;
  auto store = open_store(dir);
  auto txn = store.begin_write();
  ASSERT_TRUE(txn->open_write_table(tables::kArtifactPlacementRevision)->insert(kDigest, encode_u64(UINT64_MAX)));
  auto r = bump_artifact_placement_revision(*txn, kDigest);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "artifact placement revision overflowed");
  EXPECT_EQ(*txn->open_write_table(tables::kArtifactPlacementRevision)->get_u64(kDigest), UINT64_MAX);
}

TEST(DriverCommit, ScanPrefixAfterACursor) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = commit(store, [](DriverTransaction& tx) -> Result {
    for (const char* k : {"a/1", "p/1", "p/2", "p/3", "q/1"}) (void)tx.put(k, "v");
    auto keys = [](const DriverTransaction::Rows& rows) {
      std::vector<std::string> out;
      for (const auto& [k, v] : rows) out.push_back(k);
      return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys(*tx.scan_prefix("p/")), (V{"p/1", "p/2", "p/3"}));
    EXPECT_EQ(keys(*tx.scan_prefix_after("p/", "a/1", 10)), (V{"p/1", "p/2", "p/3"}));
    EXPECT_EQ(keys(*tx.scan_prefix_after("p/", "p/1", 10)), (V{"p/2", "p/3"}));
    EXPECT_EQ(keys(*tx.scan_prefix_after("p/", std::nullopt, 2)), (V{"p/1", "p/2"}));
    EXPECT_EQ(keys(*tx.scan_prefix_after("p/", "p/3", 10)), V{});
    return std::pair{0, records({})};
  });
  ASSERT_TRUE(r.has_value());
}

TEST(DriverCommit, ConcurrentCommitsTakeConsecutiveSerials) {
  TempDir dir;
  auto store = open_store(dir);
  constexpr int kThreads = 8, kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = commit(store, [&](DriverTransaction& tx) -> Result {
          auto count = tx.get("counter");
          const int n = *count ? std::stoi(**count) : 0;
          (void)tx.put("counter", std::to_string(n + 1));
          return std::pair{0, records({"op" + std::to_string(t)})};
        });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(*store.read_driver_record("counter"), std::to_string(kThreads * kEach));
  EXPECT_EQ(*store.current_serial(), static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_EQ(*store.read_reference_revision(), static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace didiz::storage::meta
