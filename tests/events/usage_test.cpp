#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/codec.hpp"
#include "events/log_capture.hpp"
#include "events/usage/metrics.hpp"
#include "events/usage/read_model.hpp"
#include "events/usage/records.hpp"
#include "storage/meta/records/usage_analytics.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::events::usage {
namespace {

namespace meta = storage::meta;
using namespace std::chrono_literals;
using test_support::log_capture;

constexpr std::int64_t kDay = 86400;
// 2024-03-10T00:00:00Z
constexpr std::int64_t kMidnight = 1710028800;

std::string compact(const core::codec::Value& v) { return core::codec::write_json(v); }

bool eventually(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

ReadEvent read_of(std::string repo, std::string res, std::string art, std::uint64_t bytes) {
  return ReadEvent{std::move(repo), std::move(res), std::move(art), std::nullopt, std::nullopt, bytes};
}

TEST(UsageRecords, CounterSetFormIsFixedAndLeavesCatalogOut) {
  UsageCounters counters;
  const std::string empty =
      R"({"base":{"bytes":0,"pages":0,"reads":0,"rejected":0},"cached":{"changed":0,"refreshes":0,)"
      R"("stale_served":0,"upstream_errors":0},"ecosystem":{},"hosted":{"writes":0}})";
  EXPECT_EQ(compact(usage_counters_json(counters)), empty);
  counters.catalog["pypi.catalog.projects"] = 12;
  EXPECT_EQ(compact(usage_counters_json(counters)), empty);
  counters.ecosystem["quota_admitted"] = 2;
  counters.ecosystem["metadata"] = 1;
  counters.pages = 3;
  EXPECT_EQ(compact(usage_counters_json(counters)),
            R"({"base":{"bytes":0,"pages":3,"reads":0,"rejected":0},"cached":{"changed":0,"refreshes":0,)"
            R"("stale_served":0,"upstream_errors":0},"ecosystem":{"metadata":1,"quota_admitted":2},)"
            R"("hosted":{"writes":0}})");
}

TEST(UsageRecords, LegacyDocumentsDecodeByTheRecordRules) {
  struct Case {
    std::string doc;
    std::string error_prefix;  // empty: decodes
  };
  const std::vector<Case> daily = {
      {R"({"schema":2,"buckets":[]})", "unsupported daily metrics schema 2"},
      {R"({"buckets":[]})", "invalid daily metrics snapshot: missing field `schema`"},
      {R"({"schema":1,"buckets":[[-3,"r","s","g","src",1,2]]})", ""},
      {R"({"schema":1,"buckets":[{"day":1,"repository":"r","resource":"s","group":"","source":"","reads":-1,"bytes":0}]})",
       "invalid daily metrics snapshot: "},
      {R"({"schema":1,"buckets":[{"day":1,"repository":"r","resource":"s","group":"","source":"","reads":1.0,"bytes":0}]})",
       "invalid daily metrics snapshot: "},
      {R"({"schema":1,"buckets":[{"day":1,"repository":"r","resource":"s","group":"","source":"","reads":1,"bytes":0,"extra":[1]}]})",
       ""},
      {R"({"schema":1,"buckets":[{"day":1,"repository":"r","resource":"s","group":"","source":"","reads":1,"bytes":0,"bytes":1}]})",
       "invalid daily metrics snapshot: duplicate field `bytes`"},
      {R"({"schema":1,"buckets":[[1,"r","s","g","src",18446744073709551615,0]]})", ""},
      {R"({"schema":1,"buckets":[[1,"r","s","g","src",18446744073709551616,0]]})", "invalid daily metrics snapshot: "},
      {R"({"schema":1,"buckets":[[1,"r","s"]]})", "invalid daily metrics snapshot: "},
  };
  for (const auto& c : daily) {
    SCOPED_TRACE(c.doc);
    auto got = decode_daily_snapshot(c.doc);
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text().substr(0, c.error_prefix.size()), c.error_prefix);
    }
  }
  auto array_form = decode_daily_snapshot(R"({"schema":1,"buckets":[[5,"r","s","g","src",1,2]]})");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->at(0), (DailyUsage{5, "r", "s", "g", "src", 1, 2}));
  auto reads = decode_read_snapshot(R"({"artifacts":[{"repository":"r","resource":"s","artifact":"a"}]})");
  ASSERT_FALSE(reads.has_value());
  EXPECT_EQ(reads.error().text().rfind("invalid metrics snapshot: missing field `reads`", 0), 0u) << reads.error().text();
}

TEST(UsageRecords, DailyKeysSortByDayThenTextsWithPrefixesFirst) {
  std::vector<DailyUsageKey> keys = {{1, "b", "", "", ""}, {1, "abc", "", "", ""}, {-2, "z", "", "", ""},
                                     {1, "ab", "", "", ""}, {0, "a", "", "", ""}};
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> order;
  for (const auto& k : keys) order.push_back(std::to_string(k.day) + k.repository);
  EXPECT_EQ(order, (std::vector<std::string>{"-2z", "0a", "1ab", "1abc", "1b"}));
  DailyBuckets daily;
  EXPECT_FALSE(daily_usage_row(daily, keys[0]).has_value());
}

// A metadata store in a fresh directory, and aggregators started on it.
class UsageAggregatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture();
    auto s = meta::MetaStore::open(dir_.db());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_.emplace(std::move(*s));
  }

  std::shared_ptr<UsageMetrics> start(AggregatorOptions options = {}) {
    auto m = start_metrics_aggregator(meta_usage_store(store_->downgrade()), options, clock_);
    EXPECT_TRUE(m.has_value()) << m.error().text();
    return m ? *m : nullptr;
  }

  meta::test_support::TempDir dir_;
  std::optional<meta::MetaStore> store_;
  std::shared_ptr<ManualUsageClock> clock_ = std::make_shared<ManualUsageClock>(kMidnight + 3600);
};

// The aggregator is held on the tree's lock while the test looks at the channel.
class StalledAggregator {
 public:
  explicit StalledAggregator(UsageMetrics& m) : lock_(m.tree().lock) {}
  void release() { lock_.unlock(); }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

TEST_F(UsageAggregatorTest, FullChannelDropsWithRateLimitedWarningsAndAStoppedOneIsUnavailable) {
  auto m = start();
  StalledAggregator stall(*m);
  send_metrics_event(*m, PageEvent{"r", "p"});
  ASSERT_TRUE(eventually([&] { return m->queued() == 0; }));  // taken; now waiting for the lock
  for (std::size_t i = 0; i < kUsageChannelCapacity; ++i) send_metrics_event(*m, PageEvent{"r", "p"});
  EXPECT_EQ(m->dropped(), 0u);
  log_capture().clear();
  send_metrics_event(*m, PageEvent{"r", "p"});
  EXPECT_EQ(m->dropped(), 1u);
  auto warnings = log_capture().with_message("dropping metrics event");
  ASSERT_EQ(warnings.size(), 1u) << m->queued();
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "didiz::metrics");
  EXPECT_EQ(warnings[0].field_names(), (std::vector<std::string>{"dropped", "reason"}));
  EXPECT_EQ(warnings[0].text("dropped"), "1");
  EXPECT_EQ(warnings[0].text("reason"), "full");
  for (int i = 0; i < 1022; ++i) send_metrics_event(*m, PageEvent{"r", "p"});
  EXPECT_EQ(log_capture().with_message("dropping metrics event").size(), 1u);
  send_metrics_event(*m, PageEvent{"r", "p"});
  warnings = log_capture().with_message("dropping metrics event");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].text("dropped"), "1024");
  stall.release();

  ASSERT_TRUE(m->flush().has_value());
  EXPECT_EQ(read_usage_metrics(*m).at("r").pages, kUsageChannelCapacity + 1);
  log_capture().clear();
  for (int i = 0; i < 1024; ++i) send_metrics_event(*m, PageEvent{"r", "p"});  // drops 1025 to 2048
  warnings = log_capture().with_message("dropping metrics event");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text("reason"), "unavailable");
  EXPECT_EQ(warnings[0].text("dropped"), "2048");
}

TEST_F(UsageAggregatorTest, AppliesAtMost1024EventsPerHoldOfTheTreeLock) {
  auto m = start();
  StalledAggregator stall(*m);
  for (int i = 0; i < 3000; ++i) send_metrics_event(*m, read_of("r", "p", "f-" + std::to_string(i % 7), 10));
  ASSERT_TRUE(eventually([&] { return m->queued() == 2999; }));
  log_capture().clear();
  stall.release();
  ASSERT_TRUE(m->flush().has_value());
  std::vector<std::string> cycles;
  for (const auto& e : log_capture().with_message("applied usage events")) cycles.push_back(e.text("events"));
  EXPECT_EQ(cycles, (std::vector<std::string>{"1024", "1024", "952"}));
  EXPECT_EQ(read_usage_metrics(*m).at("r").reads, 3000u);
}

TEST_F(UsageAggregatorTest, ReadsCountOnTheDayTheyWereSentAndSurviveARestart) {
  auto m = start();
  clock_->set(kMidnight - 1);  // 23:59:59 UTC of the day before
  send_metrics_event(*m, ReadEvent{"r", "p", "a.whl", std::string("3.1"), std::nullopt, 100});
  send_metrics_event(*m, read_of("r", "p", "b.whl", 5));
  send_metrics_event(*m, read_of("r", "q", "c.whl", 7));
  send_metrics_event(*m, PageEvent{"r", "p"});
  send_metrics_event(*m, WriteEvent{"r", "p"});
  send_metrics_event(*m, CatalogMetricEvent{"r", "pypi.catalog.projects", CatalogOp::kSet, 9});
  ASSERT_TRUE(eventually([&] { return read_usage_metrics(*m)["r"].reads == 3; }));
  clock_->set(kMidnight + 10);  // applied, and read, after midnight
  send_metrics_event(*m, read_of("r", "p", "a.whl", 1));
  // Well inside the checkpoint interval: only the flush writes these.
  ASSERT_TRUE(m->flush().has_value());

  const std::int64_t before = meta::usage_day(kMidnight - 1);
  auto batches = export_completed_daily_usage(*m, "node-1", 7, before - 1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].day, before);
  EXPECT_EQ(batches[0].producer, "node-1");
  EXPECT_EQ(batches[0].rows,
            (std::vector<DailyUsage>{{before, "r", "p", "", "", 1, 5}, {before, "r", "p", "3.1", "", 1, 100},
                                     {before, "r", "q", "", "", 1, 7}}));
  m.reset();

  auto again = start();
  auto stored = meta::load_usage_analytics(store_->downgrade());
  ASSERT_TRUE(stored.has_value());
  std::uint64_t reads = 0, bytes = 0;
  for (const auto& row : stored->lifetime) {
    reads += row.reads;
    bytes += row.bytes;
  }
  auto counters = read_usage_metrics(*again);
  EXPECT_EQ(counters.at("r").reads, reads);
  EXPECT_EQ(counters.at("r").bytes, bytes);
  EXPECT_EQ(reads, 4u);
  EXPECT_EQ(bytes, 113u);
  EXPECT_EQ(counters.at("r").pages, 0u);  // in memory only
  EXPECT_EQ(counters.at("r").writes, 0u);
  EXPECT_TRUE(counters.at("r").catalog.empty());
  EXPECT_EQ(stored->daily.size(), 4u);
  ASSERT_TRUE(again->flush().has_value());
}

TEST_F(UsageAggregatorTest, LegacyDocumentsAreMergedOnceOrFailTheStart) {
  ASSERT_TRUE(meta::write_usage_analytics(store_->downgrade(), {{{"r", "p", "a", 2, 20}}, std::nullopt, {}, false})
                  .has_value());
  ASSERT_TRUE(meta::advance_analytics(store_->downgrade(), "reads",
                                      R"({"artifacts":[{"repository":"r","resource":"p","artifact":"a","reads":3,"bytes":30}]})")
                  .has_value());
  auto m = start();
  EXPECT_EQ(read_usage_metrics(*m).at("r").reads, 5u);
  auto stored = meta::load_usage_analytics(store_->downgrade());
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->legacy_reads.has_value());
  EXPECT_EQ(stored->lifetime, (std::vector<ArtifactUsageRow>{{"r", "p", "a", 5, 50}}));
  ASSERT_TRUE(m->flush().has_value());

  ASSERT_TRUE(meta::advance_analytics(store_->downgrade(), "daily_usage", R"({"schema":2,"buckets":[]})").has_value());
  auto failed = start_metrics_aggregator(meta_usage_store(store_->downgrade()), {}, clock_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "unsupported daily metrics schema 2");
  log_capture().clear();
  auto degraded = start_usage_metrics(meta_usage_store(store_->downgrade()), {}, clock_);
  EXPECT_EQ(degraded->durability_failure(), "unsupported daily metrics schema 2");
  auto startup = log_capture().with_message("durable metrics startup failed");
  ASSERT_EQ(startup.size(), 1u);
  EXPECT_EQ(startup[0].level, log::Level::Error);
  EXPECT_EQ(startup[0].text("error"), "unsupported daily metrics schema 2");
  log_capture().clear();
  send_metrics_event(*degraded, PageEvent{"r", "p"});
  auto warnings = log_capture().with_message("dropping metrics event");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text("reason"), "unavailable");
  EXPECT_TRUE(read_usage_metrics(*degraded).empty());
  EXPECT_TRUE(degraded->flush().has_value());
}

// Persists through whichever store the test installed last.
class SwitchingStore final : public UsageStore {
 public:
  explicit SwitchingStore(std::shared_ptr<UsageStore> first) : current_(std::move(first)) {}
  meta::MetaResult<StoredUsage> load() override { return get()->load(); }
  meta::MetaStatus persist(const UsageBatch& batch) override { return get()->persist(batch); }
  void install(std::shared_ptr<UsageStore> next) {
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }

 private:
  std::shared_ptr<UsageStore> get() {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::mutex mutex_;
  std::shared_ptr<UsageStore> current_;
};

TEST_F(UsageAggregatorTest, ReadOnlyStoreKeepsChangesPendingAndShowsTheFailureUntilACheckpointSucceeds) {
  store_.reset();
  std::optional<meta::MetaStore> ro;
  {
    auto opened = meta::MetaStore::open_read_only(dir_.db());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    ro.emplace(std::move(*opened));
  }
  auto switching = std::make_shared<SwitchingStore>(meta_usage_store(ro->downgrade()));
  AggregatorOptions options;
  options.checkpoint_interval = 20ms;
  auto started = start_metrics_aggregator(switching, options, clock_);
  ASSERT_TRUE(started.has_value());
  auto m = *started;
  log_capture().clear();
  send_metrics_event(*m, read_of("r", "p", "a", 4));
  ASSERT_TRUE(eventually([&] { return log_capture().with_message("metrics checkpoint failed").size() >= 2; }));
  auto failure = log_capture().with_message("metrics checkpoint failed")[0];
  EXPECT_EQ(failure.level, log::Level::Error);
  EXPECT_EQ(failure.text("error"), "metadata store is read-only");
  EXPECT_EQ(m->durability_failure(), "metadata store is read-only");

  ro.reset();
  auto rw = meta::MetaStore::open(dir_.db());
  ASSERT_TRUE(rw.has_value()) << rw.error().text();
  switching->install(meta_usage_store(rw->downgrade()));
  ASSERT_TRUE(eventually([&] { return !m->durability_failure().has_value(); }));
  auto stored = meta::load_usage_analytics(rw->downgrade());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->lifetime, (std::vector<ArtifactUsageRow>{{"r", "p", "a", 1, 4}}));
  ASSERT_TRUE(m->flush().has_value());
}

TEST_F(UsageAggregatorTest, RetentionPrunesMemoryAndPassesTheCutoffToTheStore) {
  const std::int64_t today = meta::usage_day(clock_->now_unix());
  ASSERT_TRUE(meta::write_usage_analytics(store_->downgrade(),
                                          {{}, std::nullopt,
                                           {{today - 8, "r", "p", "", "", 1, 1}, {today - 7, "r", "p", "", "", 1, 1}},
                                           false})
                  .has_value());
  AggregatorOptions options;
  options.retention_days = 7;
  auto m = start(options);
  auto stored = meta::load_usage_analytics(store_->downgrade());
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->daily.size(), 1u);
  EXPECT_EQ(stored->daily[0].day, today - 7);
  ASSERT_TRUE(m->flush().has_value());
}

// Producers on many threads, readers taking every view, and checkpoints every
// few milliseconds, all at once: every accepted read is counted once, and the
// stored rows end equal to the live totals.
class UsageAggregatorConcurrency : public UsageAggregatorTest {};

TEST_F(UsageAggregatorConcurrency, ProducersReadersAndCheckpointsAtOnce) {
  AggregatorOptions options;
  options.checkpoint_interval = 5ms;
  options.retention_days = 30;
  auto m = start(options);
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (reading) {
        (void)read_usage_metrics(*m);
        (void)usage_snapshot_json(*m, "r", std::nullopt);
        (void)export_completed_daily_usage(*m, "p", 1, -1);
        (void)m->durability_failure();
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 8; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 2000; ++i) {
        send_metrics_event(*m, read_of("r", "p" + std::to_string(p), "a" + std::to_string(i % 5), 1));
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(m->flush().has_value());
  reading = false;
  for (auto& t : readers) t.join();
  const std::uint64_t counted = read_usage_metrics(*m).at("r").reads;
  EXPECT_EQ(counted + m->dropped(), 16000u);
  auto stored = meta::load_usage_analytics(store_->downgrade());
  ASSERT_TRUE(stored.has_value());
  std::uint64_t stored_reads = 0;
  for (const auto& row : stored->lifetime) stored_reads += row.reads;
  EXPECT_EQ(stored_reads, counted);
}

TEST(UsageReadModel, ViewsAreOrderedByteWiseAndEmptyWhereNothingMatches) {
  auto clock = std::make_shared<ManualUsageClock>(100 * kDay + 5);
  auto m = UsageMetrics::unavailable(std::nullopt, clock, "test");
  auto& tree = const_cast<SharedTree&>(m->tree()).tree;
  auto& daily = const_cast<SharedDaily&>(m->daily()).buckets;
  EXPECT_EQ(compact(usage_snapshot_json(*m, std::nullopt, std::nullopt)), "{}");
  EXPECT_EQ(compact(usage_snapshot_json(*m, "x", "y")), "{}");
  for (const char* name : {"B", "a", "A"}) tree[name].counters.pages = 1;
  tree["a"].counters.catalog["pypi.catalog.syncs"] = 1;
  tree["a"].resources["p"].counters.pages = 1;
  tree["a"].resources["p"].artifacts["f"].reads = 2;
  auto all = usage_snapshot_json(*m, std::nullopt, "ignored");
  std::vector<std::string> names;
  for (const auto& [k, v] : all.as_object()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a"}));
  EXPECT_EQ(compact(*usage_snapshot_json(*m, "B", std::nullopt).find("resources")), "{}");
  EXPECT_EQ(compact(usage_snapshot_json(*m, "B", "p")), "{}");
  auto resource = usage_snapshot_json(*m, "a", "p");
  EXPECT_EQ(compact(*resource.find("artifacts")), R"({"f":{"bytes":0,"ecosystem":{},"reads":2}})");
  EXPECT_EQ(read_usage_metrics(*m).at("a").catalog.at("pypi.catalog.syncs"), 1u);

  for (std::int64_t d : {97, 98, 99, 100, -1}) daily[{d, "x", "", "", ""}] = {1, 1};
  daily[{98, "a", "", "", ""}] = {1, 1};
  auto batches = export_completed_daily_usage(*m, "p", 3, 97);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].day, 98);
  EXPECT_EQ(batches[0].rows.at(0).repository, "a");
  EXPECT_EQ(batches[0].rows.at(1).repository, "x");
  EXPECT_EQ(batches[1].day, 99);
  EXPECT_TRUE(export_completed_daily_usage(*m, "p", 3, 99).empty());
  for (const auto& b : export_completed_daily_usage(*m, "p", 3, -10)) EXPECT_GE(b.day, 0);
}

}  // namespace
}  // namespace didiz::events::usage
