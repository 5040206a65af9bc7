#include "storage/meta/content/ingress_intent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "content_support.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {
namespace {

using ::testing::HasSubstr;
using test_support::open_read_only;
using test_support::open_store;
using test_support::TempDir;

IntentStageRequest request(std::string key, std::string authority = "pypi/main", std::uint64_t size = 10,
                           std::string digest = "d1") {
  return {std::move(authority), std::move(key), std::move(digest), {1, 2, 3}, size};
}

IntentStageOutcome stage(const MetaStore& store, const IntentStageRequest& r,
                         const IntentRetention& retention = kDefaultIntentRetention, std::int64_t now = 100) {
  auto result = stage_ingress_intent(store, r, retention, now);
  EXPECT_TRUE(result.has_value()) << result.error().text();
  return result->outcome;
}

std::uint64_t next_seq(const MetaStore& store) {
  auto txn = store.begin_read();
  auto table = txn->open_table(tables::kIngressIntentSeq);
  if (!*table) return 0;
  return (*table)->get_u64("next")->value_or(0);
}

TEST(IngressIntentRecord, StoredFormIsExactAndReadsBothForms) {
  StagedIntent intent{IntentPhase::Pending, "pypi/\"main\"", 7, "sha256:ab", 42, {0, 255}, 3, -5};
  const std::string stored =
      R"({"phase":"pending","authority":"pypi/\"main\"","seq":7,"digest":"sha256:ab","size":42,)"
      R"("payload":[0,255],"refusals":3,"updated_at_unix":-5})";
  EXPECT_EQ(intent.to_json(), stored);
  EXPECT_EQ(*StagedIntent::from_json(stored + "\n"), intent);
  EXPECT_EQ(*StagedIntent::from_json(R"(["pending","pypi/\"main\"",7,"sha256:ab",42,[0,255],3,-5])"), intent);
  EXPECT_EQ(StagedIntent::from_json(R"({"phase":{"admitted":null},"authority":"a","seq":0,"digest":"d","size":0,)"
                                    R"("payload":[],"refusals":0,"updated_at_unix":0,"extra":[1]})")
                ->phase,
            IntentPhase::Admitted);
  EXPECT_EQ((IntentUsage{3, 9}.to_json()), R"({"records":3,"bytes":9})");
  EXPECT_EQ(*IntentUsage::from_json(R"({"bytes":9,"records":3})"), (IntentUsage{3, 9}));

  struct Bad {
    std::string json;
    std::string message;
  };
  const std::string tail = R"("seq":1,"digest":"d","size":1,"payload":[],"refusals":0,"updated_at_unix":0})";
  for (const auto& bad : std::vector<Bad>{
           {R"({"phase":"Pending","authority":"a",)" + tail, "unknown variant"},
           {R"({"authority":"a",)" + tail, "missing field `phase`"},
           {R"({"phase":"pending","phase":"pending","authority":"a",)" + tail, "duplicate field `phase`"},
           {R"(["pending","a",1,"d",1,[]])", "struct StagedIntent with 8 elements"},
           {R"({"phase":"pending","authority":"a","seq":1,"digest":"d","size":1,"payload":"AQ==","refusals":0,"updated_at_unix":0})",
            "invalid type"},
           {R"({"phase":"pending","authority":"a","seq":1,"digest":"d","size":1,"payload":[],"refusals":4294967296,"updated_at_unix":0})",
            "invalid value"},
           {R"({"records":1,"bytes":2} x)", "trailing characters"},
       }) {
    auto error = bad.json.starts_with(R"({"records")") ? test_support::decode_error<IntentUsage>(bad.json)
                                                      : test_support::decode_error<StagedIntent>(bad.json);
    ASSERT_TRUE(error.has_value()) << bad.json;
    EXPECT_EQ(error->kind(), MetaErrorKind::Decode);
    EXPECT_THAT(error->text(), HasSubstr(bad.message)) << bad.json;
  }
}

TEST(IngressIntent, StagingDecidesInOrderAndCountsSequence) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_EQ(stage(store, request("k1")), IntentStageOutcome::Staged);
  EXPECT_EQ(read_ingress_intent(store, "k1")->value().seq, 0u);
  EXPECT_EQ(next_seq(store), 1u);

  // The same key: digest and size decide, not the payload nor the phase.
  auto again = request("k1");
  again.payload = {9};
  EXPECT_EQ(stage(store, again), IntentStageOutcome::AlreadyStaged);
  EXPECT_FALSE(*claim_ingress_intent(store, "k1", 200));
  EXPECT_EQ(stage(store, again), IntentStageOutcome::AlreadyStaged);
  EXPECT_EQ(stage(store, request("k1", "pypi/main", 11)), IntentStageOutcome::Conflict);
  EXPECT_EQ(stage(store, request("k1", "pypi/main", 10, "d2")), IntentStageOutcome::Conflict);
  EXPECT_EQ(next_seq(store), 1u);  // outcomes other than Staged take no number
  EXPECT_EQ(*ingress_intent_usage(store, "pypi/main"), (IntentUsage{1, 10}));

  // Records are checked before bytes; the byte bound is inclusive and saturating.
  const IntentRetention one{1, 100, 80};
  EXPECT_EQ(stage(store, request("k2", "pypi/main", 1000), one), IntentStageOutcome::RecordLimit);
  const IntentRetention bytes{10, 100, 80};
  EXPECT_EQ(stage(store, request("k3", "pypi/main", UINT64_MAX), bytes), IntentStageOutcome::ByteLimit);
  EXPECT_EQ(stage(store, request("k4", "pypi/main", 91), bytes), IntentStageOutcome::ByteLimit);
  EXPECT_EQ(stage(store, request("k4", "pypi/main", 90), bytes), IntentStageOutcome::Staged);
  EXPECT_EQ(*ingress_intent_usage(store, "pypi/main"), (IntentUsage{2, 100}));
  EXPECT_EQ(read_ingress_intent(store, "k4")->value().seq, 1u);
}

TEST(IngressIntent, BackpressureMarksFollowTheSoftPercent) {
  TempDir dir;
  auto store = open_store(dir);
  // Seed the usage row directly at the edge of the default marks.
  auto seed = [&](IntentUsage usage) {
    auto txn = store.begin_write();
    auto table = txn->open_write_table(tables::kIngressIntentCount);
    ASSERT_TRUE(table->insert("a", usage.to_json()));
    ASSERT_TRUE(txn->commit());
  };
  struct Case {
    IntentUsage before;
    std::uint64_t size;
    IntentStageOutcome outcome;
    bool backpressured;
  } cases[] = {
      {{52'426, 0}, 1, IntentStageOutcome::Staged, false},  // the 52,427th intent
      {{52'427, 0}, 1, IntentStageOutcome::Staged, true},   // the 52,428th intent
      {{1, 54'975'581'387}, 1, IntentStageOutcome::Staged, true},
      {{65'536, 0}, 1, IntentStageOutcome::RecordLimit, true},  // refused: unchanged usage decides
      {{0, 0}, 68'719'476'737, IntentStageOutcome::ByteLimit, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    seed(c.before);
    auto r = stage_ingress_intent(store, request("key" + std::to_string(n++), "a", c.size), kDefaultIntentRetention, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->outcome, c.outcome) << n;
    EXPECT_EQ(r->backpressured, c.backpressured) << n;
  }
}

TEST(IngressIntent, ClaimRefuseAndListFollowThePendingIntents) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_TRUE(list_ingress_intents(store, {std::nullopt, std::nullopt, 10, 3})->empty());
  for (int i = 0; i < 8; ++i) {
    stage(store, request("k" + std::to_string(i), i % 2 ? "odd" : "even"));
  }
  EXPECT_TRUE(*claim_ingress_intent(store, "missing", 1));
  EXPECT_TRUE(*refuse_ingress_intent(store, "missing"));
  EXPECT_FALSE(*claim_ingress_intent(store, "k0", 500));
  EXPECT_TRUE(*claim_ingress_intent(store, "k0", 900));  // already admitted: time unchanged
  EXPECT_EQ(read_ingress_intent(store, "k0")->value().updated_at_unix, 500);
  EXPECT_TRUE(*refuse_ingress_intent(store, "k0"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(*refuse_ingress_intent(store, "k2"));
  EXPECT_EQ(read_ingress_intent(store, "k2")->value().updated_at_unix, 100);  // refusals keep the time

  auto keys = [&](IntentListRequest req) {
    std::vector<std::string> out;
    auto listed = list_ingress_intents(store, req);
    EXPECT_TRUE(listed.has_value());
    for (auto& [k, intent] : *listed) out.push_back(k);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys({std::nullopt, std::nullopt, 10, 3}), (V{"k1", "k3", "k4", "k5", "k6", "k7"}));
  EXPECT_EQ(keys({std::nullopt, std::nullopt, 10, 4}), (V{"k1", "k2", "k3", "k4", "k5", "k6", "k7"}));
  EXPECT_EQ(keys({5, std::nullopt, 10, 3}), (V{"k6", "k7"}));
  EXPECT_EQ(keys({std::nullopt, std::string("even"), 2, UINT32_MAX}), (V{"k2", "k4"}));
  EXPECT_EQ(keys({std::nullopt, std::nullopt, 0, 3}), V{});
  EXPECT_EQ(keys({std::nullopt, std::nullopt, 10, 0}), V{});
}

TEST(IngressIntent, RefusalsSaturate) {
  TempDir dir;
  auto store = open_store(dir);
  stage(store, request("k"));
  auto txn = store.begin_write();
  auto table = txn->open_write_table(tables::kIngressIntent);
  auto intent = *read_staged_intent_record(*table, "k");
  intent->refusals = UINT32_MAX;
  ASSERT_TRUE(table->insert("k", intent->to_json()));
  ASSERT_TRUE(txn->commit());
  EXPECT_FALSE(*refuse_ingress_intent(store, "k"));
  EXPECT_EQ(read_ingress_intent(store, "k")->value().refusals, UINT32_MAX);
}

// One sweep of the reap's two intent steps, as the reap job runs them.
std::pair<std::uint64_t, std::uint64_t> sweep(const MetaStore& store, std::int64_t now, std::size_t limit = 128) {
  auto expired = expire_stale_ingress_intents(store, now, limit);
  auto reaped = reap_settled_ingress_intents(store, now, limit);
  EXPECT_TRUE(expired && reaped);
  return {expired.value_or(0), reaped.value_or(0)};
}

TEST(IngressIntent, ReapExpiresThenDeletesAndReleasesUsage) {
  TempDir dir;
  auto store = open_store(dir);
  stage(store, request("stuck", "a", 10), kDefaultIntentRetention, 0);
  stage(store, request("young", "a", 20), kDefaultIntentRetention, 0);
  stage(store, request("done", "a", 5), kDefaultIntentRetention, 0);
  stage(store, request("twice", "a", 1), kDefaultIntentRetention, 0);
  for (int i = 0; i < 3; ++i) refuse_ingress_intent(store, "stuck");
  for (int i = 0; i < 2; ++i) refuse_ingress_intent(store, "twice");
  refuse_ingress_intent(store, "young");
  claim_ingress_intent(store, "done", 1000);

  // 3,599 seconds after the claim nothing is old enough to reap; the stuck
  // intent (3 refusals, untouched since 0) expires, the one refused twice never does.
  EXPECT_EQ(sweep(store, 3599), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(sweep(store, 4599), (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
  EXPECT_EQ(read_ingress_intent(store, "stuck")->value().phase, IntentPhase::Expired);
  EXPECT_EQ(read_ingress_intent(store, "stuck")->value().updated_at_unix, 4599);
  EXPECT_EQ(read_ingress_intent(store, "young")->value().phase, IntentPhase::Pending);
  EXPECT_EQ(list_ingress_intents(store, {std::nullopt, std::nullopt, 10, UINT32_MAX})->size(), 2u);
  EXPECT_EQ(*ingress_intent_usage(store, "a"), (IntentUsage{4, 36}));  // expired still counts

  EXPECT_EQ(sweep(store, 4600), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));  // "done"
  EXPECT_EQ(*ingress_intent_usage(store, "a"), (IntentUsage{3, 31}));
  EXPECT_EQ(sweep(store, 4599 + 3599), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(sweep(store, 4599 + 3600), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));  // "stuck"
  EXPECT_FALSE(read_ingress_intent(store, "stuck")->has_value());
  EXPECT_EQ(sweep(store, INT64_MAX), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(read_ingress_intent(store, "twice")->value().phase, IntentPhase::Pending);

  EXPECT_FALSE(*discard_pending_ingress_intent(store, "missing"));
  EXPECT_TRUE(*discard_pending_ingress_intent(store, "young"));
  EXPECT_TRUE(*discard_pending_ingress_intent(store, "twice"));
  EXPECT_EQ(*ingress_intent_usage(store, "a"), (IntentUsage{0, 0}));
  auto txn = store.begin_read();
  EXPECT_FALSE((*txn->open_table(tables::kIngressIntentCount))->get("a")->has_value());
}

TEST(IngressIntent, ReapLowersUsageSaturatingAndDropsTheLastEntry) {
  TempDir dir;
  auto store = open_store(dir);
  stage(store, request("k", "a", 10), kDefaultIntentRetention, 0);
  claim_ingress_intent(store, "k", 0);
  struct Case {
    IntentUsage before;
    std::optional<IntentUsage> after;
  };
  for (const Case& c : {Case{{1, 500}, std::nullopt}, Case{{4, 5}, IntentUsage{3, 0}}, Case{{0, 7}, std::nullopt}}) {
    auto txn = store.begin_write();
    auto intents = (*txn->open_write_table(tables::kIngressIntent));
    StagedIntent intent{IntentPhase::Admitted, "a", 1, "d", 10, {}, 0, 0};
    ASSERT_TRUE(intents.insert("k", intent.to_json()));
    auto counts = (*txn->open_write_table(tables::kIngressIntentCount));
    ASSERT_TRUE(counts.insert("a", c.before.to_json()));
    ASSERT_TRUE(txn->commit());
    EXPECT_EQ(*reap_settled_ingress_intents(store, 3600, 128), 1u);
    auto read = store.begin_read();
    auto usage = *(*read->open_table(tables::kIngressIntentCount))->get("a");
    if (c.after) {
      ASSERT_TRUE(usage.has_value());
      EXPECT_EQ(*IntentUsage::from_json(*usage), *c.after);
    } else {
      EXPECT_FALSE(usage.has_value()) << c.before.records << " " << c.before.bytes;
    }
  }
}

TEST(IngressIntent, ReapStepsTouchAtMostTheLimitAndStopAtACorruptRow) {
  TempDir dir;
  auto store = open_store(dir);
  for (int i = 0; i < 300; ++i) {
    const std::string k = fmt::format("k{:03}", i);
    stage(store, request(k, "a", 1), kDefaultIntentRetention, 0);
    claim_ingress_intent(store, k, 0);
  }
  std::vector<std::uint64_t> reaped;
  for (int i = 0; i < 4; ++i) reaped.push_back(*reap_settled_ingress_intents(store, 3600, 128));
  EXPECT_EQ(reaped, (std::vector<std::uint64_t>{128, 128, 44, 0}));
  EXPECT_EQ(*expire_stale_ingress_intents(store, 3600, 0), 0u);
  EXPECT_EQ(*reap_settled_ingress_intents(store, 3600, 0), 0u);

  auto txn = store.begin_write();
  ASSERT_TRUE((*txn->open_write_table(tables::kIngressIntent)).insert("bad", "{not json"));
  ASSERT_TRUE(txn->commit());
  EXPECT_FALSE(expire_stale_ingress_intents(store, 3600, 128).has_value());
  EXPECT_FALSE(reap_settled_ingress_intents(store, 3600, 128).has_value());
}

TEST(IngressIntent, ConcurrentStagingNeverExceedsTheBound) {
  TempDir dir;
  auto store = open_store(dir);
  const IntentRetention bound{50, UINT64_MAX, 80};
  std::vector<std::thread> threads;
  std::atomic<int> staged{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = stage_ingress_intent(store, request(std::to_string(t) + "/" + std::to_string(i), "a", 1), bound, 1);
        if (r && r->outcome == IntentStageOutcome::Staged) ++staged;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(staged.load(), 50);
  EXPECT_EQ(*ingress_intent_usage(store, "a"), (IntentUsage{50, 50}));
  EXPECT_EQ(next_seq(store), 50u);
}

TEST(IngressIntent, ReadOnlyHandleRefusesWritesAndStillReads) {
  TempDir dir;
  {
    auto store = open_store(dir);
    stage(store, request("k"));
  }
  auto ro = open_read_only(dir);
  auto refused = [](const auto& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_read_only_refusal());
    EXPECT_THAT(r.error().text(), HasSubstr("metadata store is read-only"));
  };
  refused(stage_ingress_intent(ro, request("k2"), kDefaultIntentRetention, 1));
  refused(claim_ingress_intent(ro, "k", 1));
  refused(refuse_ingress_intent(ro, "k"));
  refused(discard_pending_ingress_intent(ro, "k"));
  refused(expire_stale_ingress_intents(ro, 1, 128));
  refused(reap_settled_ingress_intents(ro, 1, 128));
  EXPECT_TRUE(read_ingress_intent(ro, "k")->has_value());
  EXPECT_EQ(ingress_intent_usage(ro, "pypi/main")->records, 1u);
  EXPECT_EQ(list_ingress_intents(ro, {std::nullopt, std::nullopt, 10, 3})->size(), 1u);
}

}  // namespace
}  // namespace didiz::storage::meta::content
