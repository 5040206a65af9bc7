#include "app/serving_indexes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "test_registration.hpp"

namespace didiz::app {
namespace {

namespace resolve = config::resolve;

std::string chain(const core::Error& e) {
  std::string out;
  for (const auto& m : e.chain()) out += (out.empty() ? "" : " / ") + m;
  return out;
}

resolve::ResolvedIndex hosted(std::string name, std::optional<std::string> route = std::nullopt) {
  resolve::ResolvedIndex i;
  i.route = route ? *route : name;
  i.name = std::move(name);
  i.ecosystem = "pypi";
  i.kind = resolve::HostedIndex{};
  return i;
}

resolve::ResolvedIndex proxy(std::string name) {
  auto i = hosted(std::move(name));
  resolve::UpstreamBackedIndex backed;
  resolve::ResolvedUpstream up;
  up.name = "primary";
  up.url = "https://upstream.example/simple/";
  backed.upstreams.push_back(up);
  i.kind = backed;
  return i;
}

resolve::ResolvedIndex virtual_of(std::string name, std::vector<std::string> layers,
                                  std::optional<std::string> target = std::nullopt) {
  auto i = hosted(std::move(name));
  i.kind = resolve::VirtualIndex{std::move(layers), std::move(target)};
  return i;
}

class ServingIndexes : public ::testing::Test {
 protected:
  core::Result<std::vector<ServingIndex>> resolve(const std::vector<resolve::ResolvedIndex>& indexes,
                                                  bool offline = false) {
    CredentialSources sources;
    for (const auto& index : indexes) {
      if (const auto* b = std::get_if<resolve::UpstreamBackedIndex>(&index.kind)) {
        for (const auto& u : b->upstreams) {
          sources[{index.name, u.name}] = upstream::CredentialManager::fixed(std::nullopt);
        }
      }
    }
    return resolve_serving_indexes(indexes, auth, offline, sources, registry);
  }
  std::string outcome(const std::vector<resolve::ResolvedIndex>& indexes) {
    auto r = resolve(indexes);
    return r ? "ok" : chain(r.error());
  }

  resolve::AuthSettings auth;
  EcosystemRegistry registry = compose_plugins_from({test::stub_registration("pypi", 0),
                                                     test::stub_registration("oci", 1, {"/v2/"})});
};

TEST_F(ServingIndexes, RoutesAreCheckedAgainstReservedSurfacesAndSegments) {
  const std::string malformed = ": routes must be non-empty unreserved path segments separated by '/'";
  struct Case {
    std::string route;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"admin", "invalid index route admin: invalid route admin: prefix /admin/status is reserved by didiz UI"},
      {"admin/tools",
       "invalid index route admin/tools: invalid route admin/tools: prefix /admin/status is reserved by didiz UI"},
      {"metrics", "invalid index route metrics: invalid route metrics: prefix metrics is reserved by didiz core"},
      {"v2/library", "invalid index route v2/library: invalid route v2/library: prefix /v2/ is reserved by oci"},
      {"/simple", "invalid index route /simple: invalid route /simple: prefix / is reserved by didiz UI"},
      {"", "invalid index route : invalid route : prefix / is reserved by didiz UI"},
      {"simple/", "invalid index route simple/ / invalid route simple/" + malformed},
      {"a//b", "invalid index route a//b / invalid route a//b" + malformed},
      {"a/./b", "invalid index route a/./b / invalid route a/./b" + malformed},
      {"a/../b", "invalid index route a/../b / invalid route a/../b" + malformed},
      {"a b", "invalid index route a b / invalid route a b" + malformed},
      {"api-docs-mirror", "ok"},
      {"API-DOCS", "ok"},
      {"Team_1.mirror~x/sub-path", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome({hosted("i", c.route)}), c.expected) << c.route;
  auto bad_name = hosted("..", "fine");
  EXPECT_EQ(outcome({bad_name}),
            "invalid index name ..: path parameters must be non-empty segments without separators, traversal, or "
            "control characters");

  // Only the container ecosystem reserves v2.
  registry = compose_plugins_from({test::stub_registration("pypi", 0)});
  EXPECT_EQ(outcome({hosted("i", "v2/library")}), "ok");
}

TEST_F(ServingIndexes, NamesRoutesAndVirtualCompositions) {
  EXPECT_EQ(outcome({hosted("a", "x"), hosted("a", "y")}), "duplicate index name a");
  EXPECT_EQ(outcome({hosted("a", "x"), hosted("b", "x")}), "duplicate index route x");
  EXPECT_EQ(outcome({hosted("a", "x"), hosted("a", "x")}), "duplicate index name a");
  EXPECT_EQ(outcome({hosted("a", "a"), hosted("b", "a/b")}), "ok");
  EXPECT_EQ(outcome({virtual_of("a", {"b"}), virtual_of("b", {"a"})}), "virtual index composition cycle: a -> b -> a");
  EXPECT_EQ(outcome({virtual_of("c", {"a"}), virtual_of("a", {"b"}), virtual_of("b", {"a"})}),
            "virtual index composition cycle: a -> b -> a");
  EXPECT_EQ(outcome({virtual_of("s", {"s"})}), "virtual index composition cycle: s -> s");
  EXPECT_EQ(outcome({virtual_of("v", {"h", "missing"}), hosted("h")}), "virtual index v references unknown index missing");
  // A diamond is not a cycle.
  EXPECT_EQ(outcome({virtual_of("top", {"l", "r"}), virtual_of("l", {"h"}), virtual_of("r", {"h"}), hosted("h")}), "ok");
  EXPECT_EQ(outcome({}), "ok");
}

TEST_F(ServingIndexes, AssemblyPicksWriteTargetsOfflineAndPolicy) {
  auto table = resolve({proxy("p"), hosted("h"), virtual_of("va", {"p", "h"}), virtual_of("vb", {"p"})}, true);
  ASSERT_TRUE(table) << chain(table.error());
  const auto& upstream_part = std::get<ServingUpstream>((*table)[0].part);
  EXPECT_TRUE(upstream_part.offline);
  EXPECT_TRUE(upstream_part.credentials);
  const auto& va = std::get<ServingVirtual>((*table)[2].part);
  EXPECT_EQ(va.layers, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(va.write_target, 1u);
  EXPECT_FALSE(std::get<ServingVirtual>((*table)[3].part).write_target);
  EXPECT_EQ(outcome({proxy("p"), virtual_of("v", {"p"}, "p")}), "virtual index v write target p is not a hosted index");

  auto half_identity = proxy("p");
  std::get<resolve::UpstreamBackedIndex>(half_identity.kind).upstreams[0].client_cert_file = "cert.pem";
  EXPECT_EQ(outcome({half_identity}), "index p requires both upstream client certificate and private key files");

  auto protected_names = hosted("h");
  protected_names.policy.protected_resources = {"numpy*", "numpy", "a*b", "*"};
  protected_names.policy.max_resources = 100;
  auto own_rules = hosted("r");
  own_rules.policy.rules.insert(core::codec::TomlEntry{"require_signatures", {}, core::codec::TomlValue::boolean(true)});
  EXPECT_EQ(outcome({own_rules}), "compile policy for r / the pypi ecosystem does not support artifact policy");
  auto assembled = resolve({protected_names});
  ASSERT_TRUE(assembled) << chain(assembled.error());
  const ServingPolicy& policy = (*assembled)[0].policy;
  EXPECT_EQ(policy.protected_prefixes, (std::set<std::string, std::less<>>{"", "numpy"}));
  EXPECT_EQ(policy.protected_exact, (std::set<std::string, std::less<>>{"a*b", "numpy"}));
  EXPECT_EQ(policy.max_resources, 100u);
  EXPECT_TRUE(policy.any_rule);
}

TEST_F(ServingIndexes, AccessRulesReadTheirSecretsAndAnonymousReadFollowsTheDefault) {
  test_support::TempDir dir;
  { std::ofstream(dir.path() / "secret") << "from-file"; }
  auto index = hosted("h");
  index.tokens.push_back({"ci", resolve::FileSecret{dir.path() / "secret"}, {config::model::TokenAction::kRead,
                          config::model::TokenAction::kWrite}, {"*"}, 2000});
  auto other = hosted("o");
  other.anonymous_read = true;
  auth.default_anonymous_read = false;
  auto table = resolve({index, other});
  ASSERT_TRUE(table) << chain(table.error());
  ASSERT_EQ((*table)[0].access_rules.size(), 1u);
  const identity::ConfiguredToken& rule = (*table)[0].access_rules[0];
  EXPECT_EQ(rule.name, "ci");
  EXPECT_EQ(rule.secret, "from-file");
  EXPECT_EQ(rule.expires_at, 2000);
  ASSERT_EQ(rule.grants.size(), 1u);
  EXPECT_EQ(rule.grants[0], (identity::Grant{{"*"}, {identity::AclAction::kRead, identity::AclAction::kWrite}}));
  EXPECT_FALSE((*table)[0].anonymous_read);
  EXPECT_TRUE((*table)[1].anonymous_read);

  index.tokens[0].secret = resolve::FileSecret{dir.path() / "missing"};
  auto failed = resolve({index});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain().front(), "read the access rules of index h");
}

}  // namespace
}  // namespace didiz::app
