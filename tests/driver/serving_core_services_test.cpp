#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver/state/app_state.hpp"
#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::state {
namespace {

namespace meta = storage::meta;

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

const std::string kHex(64, 'a');
const std::string kDigest = "sha256:" + kHex;

class Recorder : public HomePlacementRecorder {
 public:
  explicit Recorder(bool fail) : fail_(fail) {}
  core::Status record(std::string_view digest, std::uint64_t first, std::uint64_t second) const override {
    calls.emplace_back(std::string(digest), first, second);
    if (fail_) return core::fail("placement row is missing", "test");
    return {};
  }
  mutable std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> calls;

 private:
  bool fail_;
};

struct Fixture {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());

  ServingCore core(std::shared_ptr<const DistributedContext> distributed) {
    ServingCore c;
    c.meta = store;
    c.distributed = std::move(distributed);
    return c;
  }
  bool placed() {
    auto p = meta::content::read_artifact_placement(store, kHex);
    return p && *p;
  }
};

TEST(HomePlacement, AStandAloneNodeRecordsOnlyTheMetadataPlacement) {
  Fixture f;
  f.core(nullptr).record_home_placement(kDigest, 1, 2);
  EXPECT_TRUE(f.placed());
}

TEST(HomePlacement, MissingAndFailingRecordersEachCountOneFailurePerCall) {
  Fixture f;
  auto missing = std::make_shared<DistributedContext>();
  ServingCore without = f.core(missing);
  without.record_home_placement(kDigest, 1, 2);
  without.record_home_placement(kDigest, 1, 2);
  EXPECT_EQ(missing->home_placement_failures->load(), 2u);
  EXPECT_TRUE(f.placed());

  for (bool fail : {false, true}) {
    auto recorder = std::make_shared<Recorder>(fail);
    auto context = std::make_shared<DistributedContext>();
    context->home_placement_recorder = recorder;
    f.core(context).record_home_placement(kDigest, 40, 41);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0], std::make_tuple(kDigest, std::uint64_t{40}, std::uint64_t{41}));
    EXPECT_EQ(context->home_placement_failures->load(), fail ? 1u : 0u);
  }
}

TEST(HomePlacement, FailureCounterMetricLines) {
  EXPECT_EQ(home_placement_failures_metric(3),
            "# HELP didiz_home_placement_record_failures_total Home placement record failures.\n"
            "# TYPE didiz_home_placement_record_failures_total counter\n"
            "didiz_home_placement_record_failures_total 3\n");
}

class Epochs : public AuthorityEpochReader {
 public:
  boost::asio::awaitable<std::uint64_t> authority_epoch(std::string authority) const override {
    co_return authority == "a" ? 12 : 0;
  }
};

TEST(AuthorityEpoch, ZeroWithoutTheDistributedLayerOrItsOwnershipService) {
  AppState standalone{ServingCore{}};
  EXPECT_EQ(run(standalone.authority_epoch("a")), 0u);
  ServingCore no_owner;
  no_owner.distributed = std::make_shared<DistributedContext>();
  AppState without_owner{std::move(no_owner)};
  EXPECT_EQ(run(without_owner.authority_epoch("a")), 0u);
  auto context = std::make_shared<DistributedContext>();
  context->ownership = std::make_shared<Epochs>();
  ServingCore distributed;
  distributed.distributed = context;
  AppState state{std::move(distributed)};
  EXPECT_EQ(run(state.authority_epoch("a")), 12u);
  EXPECT_EQ(run(state.authority_epoch("unknown")), 0u);
}

class Reports : public IndexReportProvider {
 public:
  explicit Reports(std::optional<ReportFailure> failure) : failure_(failure) {}
  std::expected<std::map<std::string, IndexReport, std::less<>>, ReportFailure> reports(
      const ReportContext& context, const std::vector<std::string>& indexes) const override {
    asked.push_back(indexes);
    limit = context.limit;
    if (failure_) return std::unexpected(*failure_);
    std::map<std::string, IndexReport, std::less<>> out;
    // Leaves the last index out.
    for (std::size_t i = 0; i + 1 < indexes.size(); ++i) out[indexes[i]] = IndexReport{i + 1, 2 * (i + 1), {}};
    return out;
  }
  mutable std::vector<std::vector<std::string>> asked;
  mutable std::size_t limit = 0;

 private:
  std::optional<ReportFailure> failure_;
};

config::resolve::ResolvedIndex index(std::string name, std::string ecosystem) {
  config::resolve::ResolvedIndex i;
  i.name = std::move(name);
  i.route = i.name;
  i.ecosystem = std::move(ecosystem);
  return i;
}

TEST(IndexReports, GroupedByEcosystemWithMissingAndFailedIndexesClassed) {
  auto pypi = std::make_shared<Reports>(std::nullopt);
  auto oci = std::make_shared<Reports>(ReportFailure{false});
  auto npm = std::make_shared<Reports>(ReportFailure{true});
  ServiceRegistrar registrar;
  registrar.register_service(ServiceKind::kReportProviders, "pypi", pypi);
  registrar.register_service(ServiceKind::kReportProviders, "oci", oci);
  registrar.register_service(ServiceKind::kReportProviders, "npm", npm);
  ServingCore core;
  core.indexes = {index("p1", "pypi"), index("o1", "oci"), index("p2", "pypi"), index("n1", "npm"),
                  index("c1", "cargo")};
  AppState state({"pypi", "oci", "npm", "cargo"}, std::move(registrar), std::move(core));

  IndexReports reports = state.collect_index_reports(5);
  EXPECT_EQ(pypi->asked, (std::vector<std::vector<std::string>>{{"p1", "p2"}}));
  EXPECT_EQ(pypi->limit, 5u);
  ASSERT_EQ(reports.size(), 4u);  // the cargo index has no provider
  EXPECT_EQ(std::get<IndexReport>(reports.at("p1")), (IndexReport{1, 2, {}}));
  EXPECT_EQ(std::get<ReportErrorClass>(reports.at("p2")), ReportErrorClass::kInvalidData);
  EXPECT_EQ(std::get<ReportErrorClass>(reports.at("o1")), ReportErrorClass::kStorage);
  EXPECT_EQ(std::get<ReportErrorClass>(reports.at("n1")), ReportErrorClass::kInvalidData);
  EXPECT_EQ(report_error_label(ReportErrorClass::kStorage), "storage");
  EXPECT_EQ(report_error_label(ReportErrorClass::kInvalidData), "invalid_data");
}

TEST(ServingCore, ForwardsPagesAndMarksToTheIndexServingState) {
  std::int64_t now = 1000;
  ServingCore core;
  // Without the caches every lookup misses and nothing is kept.
  core.insert_page("k", index::CachedPage{std::make_shared<const std::string>("body"), 2000});
  core.mark_recent_event("e");
  EXPECT_FALSE(core.cached_page("k"));
  EXPECT_FALSE(core.has_recent_event("e"));

  core.index_serving = std::make_shared<index::IndexServingState>(1 << 20, 60, [&now] { return now; });
  core.insert_page("k", index::CachedPage{std::make_shared<const std::string>("body"), 2000});
  core.mark_recent_event("e");
  ASSERT_TRUE(core.cached_page("k"));
  EXPECT_EQ(*core.cached_page("k")->body, "body");
  EXPECT_TRUE(core.has_recent_event("e"));
  core.reset_serving_caches();
  EXPECT_FALSE(core.cached_page("k"));
  EXPECT_FALSE(core.has_recent_event("e"));
}

}  // namespace
}  // namespace didiz::driver::state
