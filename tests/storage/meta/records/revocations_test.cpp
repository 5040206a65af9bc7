#include "storage/meta/records/revocations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::TempDir;
using Put = DigestRevocationPutOutcome::Kind;
using Lift = DigestRevocationLiftOutcome::Kind;

std::string digest(char c) { return std::string(64, c); }

std::vector<std::string> index_keys(const MetaStore& store) {
  std::vector<std::string> out;
  auto txn = store.begin_read();
  (void)(*txn->open_table(tables::kDigestRevocationByStatus))
      ->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view) {
        out.emplace_back(k);
        return true;
      });
  return out;
}

std::uint64_t active_count(const MetaStore& store) {
  auto txn = store.begin_read();
  return (*txn->open_table(tables::kDigestRevocationState))->get_u64("active_count")->value_or(0);
}

std::string idx(std::string_view status, char c) {
  return std::string(status) + std::string(1, '\0') + "sha256:" + digest(c);
}

TEST(DigestRevocationRecords, ReadersAndWritersApplyTheSameRules) {
  const std::string good = R"({"digest":{"sha256":")" + digest('a') +
                           R"("},"reason":"r","created_by":"u","created_at_unix":1,"state":{"status":"active"},)"
                           R"("revision":1})";
  ASSERT_TRUE(DigestRevocation::from_json(good).has_value());
  EXPECT_EQ(DigestRevocation::from_json(good)->to_json(), good);
  struct Case {
    std::string sha256;
    std::string reason;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {digest('a'), std::string(2048, 'r'), std::nullopt},
      {digest('a'), std::string(2049, 'r'), "revocation reason exceeds the 2048-byte limit"},
      {digest('a'), " \t ", "revocation reason must not be blank"},
      {std::string(63, 'a'), "r", "digest must be sha256:<64 lowercase hexadecimal characters>"},
      {"A" + std::string(63, 'a'), "r", "digest must be sha256:<64 lowercase hexadecimal characters>"},
  };
  TempDir dir;
  auto store = open_store(dir);
  for (const auto& c : cases) {
    DigestRevocation r{c.sha256, c.reason, "u", 1, std::nullopt, 1};
    auto read = DigestRevocation::from_json(r.to_json());
    auto txn = store.begin_write();
    auto written = write_digest_revocation(*txn, r);
    if (!c.error) {
      EXPECT_TRUE(read.has_value());
      EXPECT_TRUE(written.has_value());
      continue;
    }
    ASSERT_FALSE(read.has_value());
    // A read failure also names where in the stored text the reader stopped.
    EXPECT_EQ(read.error().kind(), MetaErrorKind::Decode);
    EXPECT_TRUE(read.error().text().starts_with(*c.error)) << read.error().text();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), *c.error);
  }
  auto extra = good;
  extra.replace(extra.find(R"("},)"), 3, R"(","x":1},)");
  EXPECT_FALSE(DigestRevocation::from_json(extra).has_value());
}

TEST(DigestRevocationStore, PutLiftAndReopenKeepIndexCountAndJournalInStep) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_FALSE(*has_active_digest_revocations(store));

  auto created = put_digest_revocation(store, digest('a'), "malware", "usr_1", 10);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->kind, Put::Created);
  EXPECT_EQ(created->record.revision, 1u);
  EXPECT_EQ(index_keys(store), std::vector<std::string>{idx("active", 'a')});
  EXPECT_EQ(active_count(store), 1u);
  EXPECT_TRUE(*has_active_digest_revocations(store));
  EXPECT_EQ(*store.current_serial(), 1u);

  EXPECT_EQ(put_digest_revocation(store, digest('a'), "malware", "usr_2", 11)->kind, Put::Unchanged);
  // Another reason, even one differing only in letter case, is refused and writes nothing.
  for (const char* other : {"other", "Malware"}) {
    auto refused = put_digest_revocation(store, digest('a'), other, "usr_2", 11);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().already_revoked());
    EXPECT_EQ(std::get<RevocationPutError::AlreadyRevoked>(refused.error().detail).record.reason, "malware");
    EXPECT_EQ(refused.error().text(), "digest is already revoked with a different reason");
  }
  EXPECT_EQ(*store.current_serial(), 1u);

  auto lifted = lift_digest_revocation(store, digest('a'), "usr_3", 20);
  ASSERT_TRUE(lifted.has_value());
  EXPECT_EQ(lifted->kind, Lift::Lifted);
  EXPECT_EQ(lifted->record->revision, 2u);
  EXPECT_EQ(index_keys(store), std::vector<std::string>{idx("lifted", 'a')});
  EXPECT_EQ(active_count(store), 0u);
  EXPECT_EQ(lift_digest_revocation(store, digest('a'), "usr_3", 21)->kind, Lift::AlreadyLifted);
  EXPECT_EQ(lift_digest_revocation(store, digest('b'), "usr_3", 21)->kind, Lift::NotFound);

  auto again = put_digest_revocation(store, digest('a'), "again", "usr_4", 30);
  EXPECT_EQ(again->kind, Put::Reopened);
  EXPECT_EQ(again->record.revision, 3u);
  EXPECT_EQ(again->record.created_by, "usr_4");
  EXPECT_EQ(again->record.created_at_unix, 30);
  EXPECT_EQ(active_count(store), 1u);
  EXPECT_EQ(*store.current_serial(), 3u);
  EXPECT_EQ(*read_digest_revocation(store, digest('a')), again->record);

  // A lifted record for a new digest adds a lifted entry and leaves the count.
  auto txn = store.begin_write();
  ASSERT_TRUE(write_digest_revocation(*txn, {digest('c'), "r", "u", 1, DigestRevocation::Lifted{"u", 2}, 1}));
  ASSERT_TRUE(txn->commit());
  EXPECT_EQ(active_count(store), 1u);
  EXPECT_EQ(index_keys(store), (std::vector<std::string>{idx("active", 'a'), idx("lifted", 'c')}));
}

TEST(DigestRevocationStore, PutAndLiftRefuseOnAReadOnlyHandle) {
  TempDir dir;
  (void)open_store(dir);
  auto ro = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value());
  auto put = put_digest_revocation(*ro, digest('a'), "r", "u", 1);
  ASSERT_FALSE(put.has_value());
  ASSERT_TRUE(std::holds_alternative<MetaError>(put.error().detail));
  EXPECT_TRUE(std::get<MetaError>(put.error().detail).is_read_only_refusal());
  EXPECT_TRUE(put.error().text().ends_with("metadata store is read-only")) << put.error().text();
  auto lift = lift_digest_revocation(*ro, digest('a'), "u", 1);
  ASSERT_FALSE(lift.has_value());
  EXPECT_TRUE(lift.error().is_read_only_refusal());
}

TEST(DigestRevocationStore, ListsPageByPageWithAndWithoutStatus) {
  TempDir dir;
  auto store = open_store(dir);
  for (char c : std::string("abcde")) ASSERT_TRUE(put_digest_revocation(store, digest(c), "r", "u", 1));
  ASSERT_TRUE(lift_digest_revocation(store, digest('b'), "u", 2));
  ASSERT_TRUE(lift_digest_revocation(store, digest('d'), "u", 2));

  for (std::size_t bad : {std::size_t{0}, std::size_t{101}}) {
    EXPECT_TRUE(list_digest_revocations(store, {std::nullopt, bad, std::nullopt})->invalid_limit);
  }
  EXPECT_FALSE(list_digest_revocations(store, {std::nullopt, 100, std::nullopt})->invalid_limit);

  struct Case {
    std::optional<DigestRevocationStatus> status;
    std::size_t limit;
    std::vector<std::vector<char>> pages;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 2, {{'a', 'b'}, {'c', 'd'}, {'e'}}},
      {std::nullopt, 5, {{'a', 'b', 'c', 'd', 'e'}}},
      {DigestRevocationStatus::kActive, 2, {{'a', 'c'}, {'e'}}},
      {DigestRevocationStatus::kActive, 3, {{'a', 'c', 'e'}}},
      {DigestRevocationStatus::kLifted, 1, {{'b'}, {'d'}}},
  };
  for (const auto& c : cases) {
    std::optional<std::string> cursor;
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      auto listed = list_digest_revocations(store, {cursor, c.limit, c.status});
      ASSERT_TRUE(listed.has_value());
      std::vector<char> got;
      for (const auto& r : listed->page.revocations) got.push_back(r.sha256[0]);
      EXPECT_EQ(got, c.pages[p]) << c.limit << " page " << p;
      const bool last = p + 1 == c.pages.size();
      ASSERT_EQ(listed->page.next_cursor.has_value(), !last);
      if (!last) {
        EXPECT_EQ(*listed->page.next_cursor, "sha256:" + digest(got.back()));
        cursor = listed->page.next_cursor->substr(7);
      }
    }
  }
}

TEST(DigestRevocationStore, OpenRepairsIndexAndCount) {
  TempDir dir;
  {
    auto store = open_store(dir);
    ASSERT_TRUE(put_digest_revocation(store, digest('a'), "r", "u", 1));
    ASSERT_TRUE(put_digest_revocation(store, digest('b'), "r", "u", 1));
    ASSERT_TRUE(lift_digest_revocation(store, digest('b'), "u", 2));
    auto txn = store.begin_write();
    auto index = txn->open_write_table(tables::kDigestRevocationByStatus);
    ASSERT_TRUE(index->remove(idx("active", 'a')));
    ASSERT_TRUE(index->insert(idx("active", 'z'), ""));
    ASSERT_TRUE(txn->open_write_table(tables::kDigestRevocationState)->insert("active_count", encode_u64(9)));
    ASSERT_TRUE(txn->commit());
  }
  auto store = open_store(dir);
  EXPECT_EQ(index_keys(store), (std::vector<std::string>{idx("active", 'a'), idx("lifted", 'b')}));
  EXPECT_EQ(active_count(store), 1u);

  // A checkpoint replaces everything, keys and counts included.
  std::map<std::string, DigestRevocation> all{
      {"sha256:" + digest('c'), {digest('c'), "r", "u", 1, std::nullopt, 4}}};
  auto txn = store.begin_write();
  ASSERT_TRUE(replace_digest_revocations(*txn, all));
  ASSERT_TRUE(txn->commit());
  EXPECT_EQ(index_keys(store), std::vector<std::string>{idx("active", 'c')});
  EXPECT_EQ(active_count(store), 1u);
  auto empty = store.begin_write();
  ASSERT_TRUE(replace_digest_revocations(*empty, {}));
  ASSERT_TRUE(empty->commit());
  EXPECT_TRUE(index_keys(store).empty());
  EXPECT_FALSE(*has_active_digest_revocations(store));
}

}  // namespace
}  // namespace didiz::storage::meta

namespace didiz::storage::meta {
namespace {

// Writers racing on one store: every state change is counted once in the
// active count, the status index and the journal, and a digest revoked by
// several callers at once is created exactly once.
TEST(DigestRevocationConcurrency, RacingWritersKeepCountIndexAndJournalInStep) {
  TempDir dir;
  auto store = open_store(dir);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20;
  const std::string shared = digest('f');
  std::atomic<int> shared_created{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto put_shared = put_digest_revocation(store, shared, "shared", "usr_s", 5);
      if (!put_shared) ++failures;
      else if (put_shared->kind == Put::Created) ++shared_created;
      else if (put_shared->kind != Put::Unchanged) ++failures;
      for (int i = 0; i < kPerThread; ++i) {
        const std::string d = fmt::format("{:064x}", t * 1000 + i + 1);
        auto put = put_digest_revocation(store, d, "bad", "usr_1", 10);
        if (!put || put->kind != Put::Created) ++failures;
        if (i % 2 == 0) {
          auto lift = lift_digest_revocation(store, d, "usr_2", 11);
          if (!lift || lift->kind != Lift::Lifted) ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared_created.load(), 1);
  const std::uint64_t lifted = kThreads * kPerThread / 2;
  const std::uint64_t created = kThreads * kPerThread + 1;
  EXPECT_EQ(active_count(store), created - lifted);
  EXPECT_EQ(index_keys(store).size(), created);
  EXPECT_EQ(*store.current_serial(), created + lifted);
}

}  // namespace
}  // namespace didiz::storage::meta
