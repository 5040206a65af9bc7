// How configured indexes are described to operators.

#include <gtest/gtest.h>

#include "driver/index_description.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::driver {
using upstream::redact_upstream_url;
namespace {

using config::model::TokenAction;
using namespace config::resolve;

ConfiguredToken token(std::vector<TokenAction> actions, std::optional<std::int64_t> expiry = std::nullopt) {
  return ConfiguredToken{"t", InlineSecret{"s"}, std::move(actions), {"*"}, expiry};
}

ResolvedIndex index(std::string name, IndexServingKind kind, std::vector<ConfiguredToken> tokens = {}) {
  ResolvedIndex i;
  i.name = name;
  i.route = "r/" + name;
  i.ecosystem = "pypi";
  i.kind = std::move(kind);
  i.tokens = std::move(tokens);
  return i;
}

TEST(IndexDescription, KindsUploadsAndRedaction) {
  ResolvedUpstream upstream;
  upstream.url = "https://user:secret@up.example/simple/?key=v#frag";
  const std::int64_t now = 1000;
  const std::vector<ResolvedIndex> indexes = {
      index("cached", UpstreamBackedIndex{{upstream}, true, true, {}, {}}, {token({TokenAction::kWrite})}),
      index("live", HostedIndex{}, {token({TokenAction::kRead, TokenAction::kWrite}, 1001)}),
      index("expired", HostedIndex{}, {token({TokenAction::kWrite}, 1000)}),
      index("virtual", VirtualIndex{{"live", "cached"}, "live"}),
      index("to-expired", VirtualIndex{{"expired"}, "expired"}),
      index("plain", VirtualIndex{{}, std::nullopt}),
  };
  const auto d = describe_indexes(indexes, now);
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0].kind, "cached");
  // The shared redaction drops the fragment as well as credentials and query.
  EXPECT_EQ(d[0].upstream, "https://up.example/simple/");
  EXPECT_TRUE(d[0].offline);
  EXPECT_FALSE(d[0].uploads);  // a cached index's tokens play no part
  EXPECT_EQ(d[1].kind, "hosted");
  EXPECT_TRUE(d[1].uploads);
  EXPECT_FALSE(d[2].uploads);  // expiry equal to now counts as expired
  EXPECT_EQ(d[3].kind, "virtual");
  EXPECT_EQ(d[3].layers, (std::vector<std::string>{"live", "cached"}));
  EXPECT_EQ(d[3].upload_to, "live");
  EXPECT_TRUE(d[3].uploads);
  EXPECT_FALSE(d[4].uploads);
  EXPECT_FALSE(d[5].upload_to);
  EXPECT_EQ(d[5].route, "r/plain");
  EXPECT_EQ(redact_upstream_url("not a url"), "<invalid upstream URL>");
}

}  // namespace
}  // namespace didiz::driver
