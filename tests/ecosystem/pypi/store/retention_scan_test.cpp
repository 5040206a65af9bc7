#include "ecosystem/pypi/store/retention_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"
#include "ecosystem/pypi/store/local_rows_fixture.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

namespace r = driver::retention;
using storage::meta::DriverTransaction;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

RetentionCandidate candidate(std::string artifact, std::optional<std::string> group, std::string digest = "",
                             std::uint64_t size = 10) {
  RetentionCandidate c;
  c.resource = "demo";
  c.artifact = std::move(artifact);
  c.group = std::move(group);
  c.digest = std::move(digest);
  c.size = size;
  return c;
}

// Runs the decision over one project; the decisions emitted.
std::vector<r::RetentionDecision> decide(const r::RetentionPolicy& policy, std::vector<RetentionCandidate> cs,
                                         std::uint64_t skip = 0, std::size_t stop_after = SIZE_MAX) {
  ProjectCandidates acc;
  acc.policy = &policy;
  acc.project = "demo";
  acc.candidates = std::move(cs);
  acc.skip = skip;
  std::vector<r::RetentionDecision> out;
  auto step = scan_retention_candidates(acc, [&](r::RetentionDecision d) -> r::PlanStep {
    out.push_back(std::move(d));
    if (out.size() >= stop_after) return std::unexpected(driver::DriverError::interrupted("page full"));
    return {};
  });
  EXPECT_FALSE(acc.project.has_value());
  EXPECT_EQ(step.has_value(), stop_after == SIZE_MAX);
  return out;
}

TEST(RetentionScan, SelectorCheck) {
  r::RetentionPolicy p;
  EXPECT_EQ(check_retention_selector(p), std::nullopt);
  p.keep = {r::AgeSelector{1}, r::SourceSelector{"x"}};
  p.expire = {r::OrphanSelector{}};
  EXPECT_EQ(check_retention_selector(p), "pypi retention does not support selector source");
  p.keep = {r::TrashSelector{}, r::VisibilitySelector{}, r::KeepLatestGroupsSelector{1}, r::ResourcePrefixSelector{}};
  EXPECT_EQ(check_retention_selector(p), "pypi retention does not support selector orphan");
  p.expire = {r::CachedSelector{}};
  EXPECT_EQ(PypiRetention().check_policy(p).error().message(), "pypi retention does not support selector cached");
}

TEST(RetentionScan, GroupsDecisionsAndBytes) {
  r::RetentionPolicy p;
  p.keep = {r::KeepLatestGroupsSelector{1}};
  p.expire = {r::ResourcePrefixSelector{""}};
  auto out = decide(p, {candidate("demo-1.0.0.tar.gz", "1.0.0", "d1"), candidate("demo-2.0.tar.gz", "2.0", "d2"),
                        candidate("demo-1.0-py3-none-any.whl", "1.0", "d1"),
                        candidate("demo-x.tar.gz", "not a version", "d3"), candidate("demo-none.tar.gz", std::nullopt),
                        candidate("demo-2.0-py3-none-any.whl", "2.0", "d2")});
  ASSERT_EQ(out.size(), 6u);
  // "2.0" first (position 0), then the one group of "1.0" and "1.0.0", then the raw texts.
  std::vector<std::string> order;
  for (const auto& d : out) order.push_back(d.artifact);
  EXPECT_EQ(order, (std::vector<std::string>{"demo-2.0-py3-none-any.whl", "demo-2.0.tar.gz",
                                             "demo-1.0-py3-none-any.whl", "demo-1.0.0.tar.gz", "demo-none.tar.gz",
                                             "demo-x.tar.gz"}));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool kept = i < 2;
    EXPECT_EQ(out[i].outcome, kept ? r::RetentionOutcome::Retain : r::RetentionOutcome::Remove) << i;
    EXPECT_EQ(out[i].rule, kept ? "keep-latest-groups" : "resource-prefix") << i;
    EXPECT_EQ(out[i].retained_groups, kept ? std::vector<std::string>{} : std::vector<std::string>{"2.0"}) << i;
  }
  // Same digest removed twice: the first carries the bytes; a digest also retained carries none.
  EXPECT_EQ(out[2].bytes, 10u);
  EXPECT_EQ(out[3].bytes, 0u);
  EXPECT_EQ(out[4].bytes, 10u);  // no digest: always its size

  auto retained = decide(p, {candidate("a", "2.0", "same"), candidate("b", "1.0", "same")});
  EXPECT_EQ(retained[1].bytes, 0u);

  // Keep wins over expire when both match; no match retains without a rule.
  r::RetentionPolicy both;
  both.keep = {r::ResourcePrefixSelector{"de"}};
  both.expire = {r::ResourcePrefixSelector{""}};
  EXPECT_EQ(decide(both, {candidate("a", "1")})[0].rule, "resource-prefix");
  EXPECT_EQ(decide(both, {candidate("a", "1")})[0].outcome, r::RetentionOutcome::Retain);
  r::RetentionPolicy none;
  none.expire = {r::TrashSelector{}};
  auto plain = decide(none, {candidate("a", "1")});
  EXPECT_EQ(plain[0].outcome, r::RetentionOutcome::Retain);
  EXPECT_EQ(plain[0].rule, std::nullopt);
}

TEST(RetentionScan, ResumptionStopAndEmptyAccumulator) {
  r::RetentionPolicy p;
  std::vector<RetentionCandidate> three{candidate("a", "3"), candidate("b", "2"), candidate("c", "1")};
  auto resumed = decide(p, three, 2);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].artifact, "c");
  EXPECT_EQ(decide(p, three, 0, 1).size(), 1u);  // the sink's stop ends the project

  ProjectCandidates empty;
  bool called = false;
  EXPECT_TRUE(scan_retention_candidates(empty, [&](r::RetentionDecision) -> r::PlanStep {
                called = true;
                return {};
              }).has_value());
  EXPECT_FALSE(called);
}

TEST(RetentionScan, AProjectOverItsBudgetEmitsNothing) {
  r::RetentionPolicy p;
  ProjectCandidates acc;
  acc.policy = &p;
  acc.project = "demo";
  acc.budget = 100;
  acc.candidates = {candidate("a", "1"), candidate("b", "2"), candidate("c", "3"), candidate("d", "4")};
  bool emitted = false;
  auto step = scan_retention_candidates(acc, [&](r::RetentionDecision) -> r::PlanStep {
    emitted = true;
    return {};
  });
  ASSERT_FALSE(step.has_value());
  // 4 candidates at 32 bytes, plus the retained groups twice over.
  EXPECT_EQ(step.error().message(), "retention plan for project demo exceeds the 100-byte per-project memory budget");
  EXPECT_FALSE(emitted);
}

TEST(RetentionScan, AgeMatchesOnlyDatedPastCandidates) {
  r::RetentionPolicy p;
  p.expire = {r::AgeSelector{100}};
  ProjectCandidates acc;
  acc.policy = &p;
  acc.evaluated_at = 1000;
  acc.project = "demo";
  for (auto [name, time] : {std::pair<const char*, std::optional<std::int64_t>>{"old", 900}, {"young", 901},
                            {"future", 2000}, {"undated", std::nullopt}}) {
    auto c = candidate(name, "1");
    c.time = time;
    acc.candidates.push_back(c);
  }
  std::map<std::string, r::RetentionOutcome> outcomes;
  ASSERT_TRUE(scan_retention_candidates(acc, [&](r::RetentionDecision d) -> r::PlanStep {
                outcomes[d.artifact] = d.outcome;
                return {};
              }).has_value());
  EXPECT_EQ(outcomes.at("old"), r::RetentionOutcome::Remove);
  EXPECT_EQ(outcomes.at("young"), r::RetentionOutcome::Retain);
  EXPECT_EQ(outcomes.at("future"), r::RetentionOutcome::Retain);
  EXPECT_EQ(outcomes.at("undated"), r::RetentionOutcome::Retain);
}

std::string upload_record(std::string filename, std::string version, bool trashed = false, bool yanked = false) {
  Uploaded u;
  u.version = std::move(version);
  u.file.filename = std::move(filename);
  u.file.url = "u";
  u.file.hashes["sha256"] = std::string(64, 'c');
  u.file.size = 42;
  u.file.upload_time = "2027-01-01T00:00:10Z";
  if (yanked) u.file.yanked = YankState::yanked();
  if (trashed) u.trashed = TrashInfo{5, "alice", "mistake"};
  return serialize_uploaded(u);
}

struct PlanRun {
  std::vector<r::RetentionSummary> summaries;
  std::vector<r::RetentionDecision> decisions;
  std::optional<std::string> failure;
};

PlanRun run_plan(const MetaStore& store, const r::RetentionPolicy& policy, bool cancel = false) {
  std::atomic<bool> cancelled{cancel};
  r::RetentionPlanContext context;
  context.store = &store;
  context.repository = "hosted";
  context.policy = &policy;
  context.cancel = &cancelled;
  context.evaluated_at = 100;
  PlanRun run;
  auto step = PypiRetention().plan(
      context,
      [&](const r::RetentionSummary& s) -> r::PlanStep {
        run.summaries.push_back(s);
        return {};
      },
      [&](r::RetentionDecision d) -> r::PlanStep {
        run.decisions.push_back(std::move(d));
        return {};
      });
  if (!step) run.failure = step.error().message();
  return run;
}

TEST(RetentionScan, PlanOverUploadRows) {
  TempDir dir;
  auto store = open_store(dir);
  test_support::put_local_rows(store, {
                      {upload_row_key("hosted", "alpha", "alpha-1.0.tar.gz"), upload_record("alpha-1.0.tar.gz", "1.0")},
                      {upload_row_key("hosted", "alpha", "alpha-0.9.tar.gz"),
                       upload_record("alpha-0.9.tar.gz", "0.9", false, true)},
                      {upload_row_key("hosted", "beta", "beta-1.0.tar.gz"),
                       upload_record("beta-1.0.tar.gz", "1.0", true)},
                      {upload_row_key("hosted-2", "gamma", "gamma-1.0.tar.gz"), "not json"},
                  });
  r::RetentionPolicy policy;
  policy.fingerprint = 77;
  PlanRun run = run_plan(store, policy);
  ASSERT_EQ(run.failure, std::nullopt);
  ASSERT_EQ(run.summaries.size(), 1u);
  EXPECT_EQ(run.summaries[0], (r::RetentionSummary{77, {0, 0, 0}}));
  ASSERT_EQ(run.decisions.size(), 3u);
  EXPECT_EQ(run.decisions[0].artifact, "alpha-1.0.tar.gz");
  EXPECT_EQ(run.decisions[0].visibility, r::ArtifactVisibility::Active);
  EXPECT_EQ(run.decisions[0].digest, std::string(64, 'c'));
  EXPECT_EQ(run.decisions[0].bytes, 42u);
  EXPECT_EQ(run.decisions[1].visibility, r::ArtifactVisibility::Withdrawn);
  EXPECT_EQ(run.decisions[2].resource, "beta");
  EXPECT_EQ(run.decisions[2].visibility, r::ArtifactVisibility::Hidden);
  EXPECT_EQ(run.decisions[2].retention_class, r::RetentionClass::Trash);

  // The repository's policy input generations are the frontier.
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(storage::meta::set_policy_input_catalog(*txn, "hosted", 4).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  EXPECT_EQ(run_plan(store, policy).summaries[0].frontier.catalog, 4u);

  EXPECT_EQ(run_plan(store, policy, true).failure, "retention scan cancelled");
  test_support::put_local_rows(store, {{upload_row_key("hosted", "beta", "beta-2.0.tar.gz"), "{broken"}});
  auto corrupt = run_plan(store, policy).failure;
  ASSERT_TRUE(corrupt.has_value());
  EXPECT_TRUE(corrupt->starts_with("corrupt upload record beta/beta-2.0.tar.gz: ")) << *corrupt;
}

}  // namespace
}  // namespace didiz::pypi
