#include "driver/discovery/upstream_health.hpp"

#include <gtest/gtest.h>

#include "driver/state/serving_core.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::driver::discovery {
namespace {

using config::resolve::ResolvedIndex;

ResolvedIndex cached(std::string name, std::vector<std::string> urls) {
  ResolvedIndex i;
  i.name = name;
  i.route = name;
  i.ecosystem = "pypi";
  config::resolve::UpstreamBackedIndex kind;
  for (auto& url : urls) {
    config::resolve::ResolvedUpstream u;
    u.name = "up";
    u.url = std::move(url);
    kind.upstreams.push_back(std::move(u));
  }
  i.kind = std::move(kind);
  return i;
}

ResolvedIndex hosted(std::string name) {
  ResolvedIndex i;
  i.name = name;
  i.route = name;
  i.ecosystem = "pypi";
  i.kind = config::resolve::HostedIndex{};
  return i;
}

UpstreamHealthEntry entry(std::string name, std::uint8_t cell,
                          std::shared_ptr<const upstream::CredentialManager> credentials = nullptr) {
  UpstreamHealthEntry e{std::move(name), "https://user:secret@mirror.example/simple/?key=1", std::move(credentials), {}};
  e.health.mark(cell);
  return e;
}

state::ServingCore core_with(std::vector<ResolvedIndex> indexes) {
  state::ServingCore core;
  core.indexes = std::move(indexes);
  core.clock = [] { return std::int64_t{1'700'000'000}; };
  return core;
}

TEST(UpstreamHealthSummary, WithoutEntriesTheConfiguredStateStands) {
  auto core = core_with({cached("c", {"https://mirror.example/simple/"}), hosted("h")});
  const auto d = summarize_upstream_health(core);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].upstream_status, "configured");
  EXPECT_TRUE(d[0].upstream_sources.empty());
  EXPECT_EQ(d[1].upstream_status, "");
  EXPECT_EQ(d[1].kind, "hosted");
}

TEST(UpstreamHealthSummary, AggregateOfTheSourceStates) {
  using Cell = upstream::UpstreamHealthCell;
  struct Case {
    std::vector<std::uint8_t> cells;
    std::string_view aggregate;
  };
  const Case cases[] = {
      {{Cell::kHealthy, Cell::kConfigured}, "healthy"},
      {{Cell::kHealthy, Cell::kUnhealthy}, "degraded"},
      {{Cell::kUnhealthy, Cell::kConfigured}, "unhealthy"},
      {{7}, "unhealthy"},  // any value past 1 reads unhealthy
      {{Cell::kConfigured}, "configured"},
      {{}, "configured"},
  };
  for (const auto& c : cases) {
    auto core = core_with({cached("c", {"https://mirror.example/simple/"})});
    auto& entries = core.upstream_health["c"];
    for (std::size_t i = 0; i < c.cells.size(); ++i) entries.push_back(entry("s" + std::to_string(i), c.cells[i]));
    const auto d = summarize_upstream_health(core);
    EXPECT_EQ(d.at(0).upstream_status, c.aggregate) << c.aggregate;
    EXPECT_EQ(d.at(0).upstream_sources.size(), c.cells.size());
  }
}

TEST(UpstreamHealthSummary, SourcesAreRedactedAndShowTheirCredentialKind) {
  auto core = core_with({hosted("h"), cached("c", {"https://mirror.example/simple/"})});
  auto bearer = upstream::CredentialManager::fixed(upstream::BearerCredential{"tok"});
  auto basic = upstream::CredentialManager::fixed(upstream::BasicCredential{"u", "p"});
  auto empty = upstream::CredentialManager::fixed(std::nullopt);
  core.upstream_health["c"] = {entry("one", upstream::UpstreamHealthCell::kHealthy, bearer),
                               entry("two", upstream::UpstreamHealthCell::kConfigured, basic),
                               entry("three", upstream::UpstreamHealthCell::kConfigured, empty),
                               entry("four", upstream::UpstreamHealthCell::kConfigured)};
  // An entry under a hosted index's name changes nothing there.
  core.upstream_health["h"] = {entry("stray", upstream::UpstreamHealthCell::kUnhealthy)};
  const auto d = summarize_upstream_health(core);
  EXPECT_EQ(d.at(0).upstream_status, "");
  EXPECT_TRUE(d.at(0).upstream_sources.empty());
  const auto& sources = d.at(1).upstream_sources;
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[0], (UpstreamSourceDescription{"one", upstream::redact_upstream_url(
                                                              "https://user:secret@mirror.example/simple/?key=1"),
                                                   "bearer", "healthy"}));
  EXPECT_EQ(sources[0].url.find("secret"), std::string::npos);
  EXPECT_EQ(sources[0].url.find("key=1"), std::string::npos);
  EXPECT_EQ(sources[1].auth, "basic");
  EXPECT_EQ(sources[2].auth, "none");
  EXPECT_EQ(sources[3].auth, "none");
  EXPECT_EQ(d.at(1).upstream_status, "healthy");

  // The cells are read live: a later outcome shows in the next summary.
  core.upstream_health["c"][1].health.mark(upstream::UpstreamHealthCell::kUnhealthy);
  EXPECT_EQ(summarize_upstream_health(core).at(1).upstream_status, "degraded");
}

}  // namespace
}  // namespace didiz::driver::discovery
