// The discovery documents' per-index entries: an installed ecosystem's
// discovery service shapes its indexes; every other index gets the generic
// entry; the index descriptions carry the live upstream states.

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "driver/discovery/index_discovery.hpp"
#include "http/handlers/discover.hpp"

namespace didiz::http::handlers {
namespace {

// Writes what it was given, so the test sees the description and the base.
class RecordingDiscovery final : public driver::discovery::IndexDiscovery {
 public:
  std::string index_discovery_document(const driver::IndexDescription& d,
                                       const std::optional<driver::BaseUrl>& base) const override {
    return R"({"custom":")" + d.name + "@" + (base ? base->origin : "none") + "|" + d.upstream_status + "\"}";
  }
  std::string index_endpoint(std::string_view route) const override { return "/" + std::string(route) + "/x/"; }
};

// A discovery slot object of another kind: not used for entries.
class OpaqueDiscovery final : public index::EcosystemDiscovery {};

config::resolve::ResolvedIndex index_of(std::string name, std::string ecosystem, bool upstream = false) {
  config::resolve::ResolvedIndex i;
  i.name = name;
  i.route = "r/" + name;
  i.ecosystem = std::move(ecosystem);
  if (upstream) {
    config::resolve::UpstreamBackedIndex kind;
    kind.upstreams.push_back(config::resolve::ResolvedUpstream{});
    kind.upstreams.back().url = "https://mirror.example/simple/";
    i.kind = std::move(kind);
  } else {
    i.kind = config::resolve::HostedIndex{};
  }
  return i;
}

std::string body(const core::http::Response& r) { return r.body.bytes(); }

core::http::Request get(std::string target, std::optional<std::string> host) {
  core::http::Request r;
  r.method = core::http::Method::get();
  r.target = std::move(target);
  r.peer = core::http::PeerSocketAddress{boost::asio::ip::make_address("192.0.2.7"), 40000};
  if (host) r.headers.set("host", *host);
  return r;
}

struct DiscoveryFixture {
  std::shared_ptr<driver::state::AppState> state;

  DiscoveryFixture() {
    driver::state::ServingCore core;
    // pypi: installed with a discovery service; oci: installed, opaque slot;
    // conda: a service but no installed ecosystem; cargo: nothing.
    core.indexes = {index_of("p", "pypi", true), index_of("o", "oci"), index_of("c", "conda"),
                    index_of("g", "cargo")};
    core.index_routes = driver::state::RouteTrie::build(core.indexes);
    core.clock = [] { return std::int64_t{1'700'000'000}; };
    driver::discovery::UpstreamHealthEntry up{"main", "https://mirror.example/simple/", nullptr, {}};
    up.health.mark(upstream::UpstreamHealthCell::kUnhealthy);
    core.upstream_health["p"].push_back(up);
    state = std::make_shared<driver::state::AppState>(std::vector<std::string>{"pypi", "oci"},
                                                      driver::state::ServiceRegistrar{}, std::move(core));
    state->install_discovery("pypi", std::make_shared<RecordingDiscovery>());
    state->install_discovery("oci", std::make_shared<OpaqueDiscovery>());
    state->install_discovery("conda", std::make_shared<RecordingDiscovery>());
    state->install_discovery("cargo", nullptr);  // ignored
  }
};

TEST(DiscoveryEntries, InstalledEcosystemsWithAServiceShapeTheirIndexes) {
  DiscoveryFixture f;
  EXPECT_NE(f.state->discovery_for_ecosystem("pypi"), nullptr);
  EXPECT_EQ(f.state->discovery_for_ecosystem("cargo"), nullptr);

  const auto doc = serve_discovery_document(*f.state, {}, get("/+api", "example.org"), "1.0");
  EXPECT_EQ(doc.status, 200);
  const std::string text = body(doc);
  EXPECT_EQ(text.substr(0, text.find("],\"urls\"")),
            R"({"indexes":[{"custom":"p@http://example.org|unhealthy"},)"
            R"({"ecosystem":"oci","kind":"hosted","name":"o","route":"r/o"},)"
            R"({"ecosystem":"conda","kind":"hosted","name":"c","route":"r/c"},)"
            R"({"ecosystem":"cargo","kind":"hosted","name":"g","route":"r/g"})");

  // Without a usable host the service is given no base.
  const auto bare = serve_discovery_document(*f.state, {}, get("/+api", std::nullopt), "1.0");
  EXPECT_NE(body(bare).find(R"({"custom":"p@none|unhealthy"})"), std::string::npos);
}

TEST(DiscoveryEntries, TheIndexScopedDocumentUsesTheSameEntry) {
  DiscoveryFixture f;
  EXPECT_EQ(body(index_discovery_document(*f.state, {}, 0, get("/r/p/+api", "example.org"), "1.0")),
            R"({"index":{"custom":"p@http://example.org|unhealthy"},"version":"1.0"})");
  EXPECT_EQ(body(index_discovery_document(*f.state, {}, 2, get("/r/c/+api", "example.org"), "1.0")),
            R"({"index":{"ecosystem":"conda","kind":"hosted","name":"c","route":"r/c"},"version":"1.0"})");
}

}  // namespace
}  // namespace didiz::http::handlers
