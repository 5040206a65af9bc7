#include "ecosystem/pypi/simple/page_transform_context.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

IncomingFile hosted(std::string name) {
  IncomingFile f;
  f.filename = std::move(name);
  f.url = "/team/files/x/" + f.filename;
  return f;
}

TEST(PageTransformContext, DerivedSetsFromHostedFilesAndOverrides) {
  std::map<std::string, FileOverride> overrides{
      {"only-upstream.whl", FileOverride{true, YankState::not_yanked()}},
      {"b.whl", FileOverride{true, YankState::yanked()}},
      {"c.whl", FileOverride{false, YankState::with_reason("broken")}},
  };
  const auto ctx = build_page_transform_context({}, "team/catalog", "demo",
                                                {hosted("b.whl"), hosted("a.whl"), hosted("b.whl")}, {"9.9"},
                                                overrides);
  EXPECT_EQ(ctx.withheld_upstream_names, (std::set<std::string>{"a.whl", "b.whl", "only-upstream.whl"}));
  EXPECT_EQ(ctx.withheld_hosted_names, (std::set<std::string>{"b.whl", "only-upstream.whl"}));
  EXPECT_EQ(ctx.yanked_overrides,
            (std::map<std::string, YankState>{{"b.whl", YankState::yanked()}, {"c.whl", YankState::with_reason("broken")}}));
  ASSERT_EQ(ctx.hosted_files.size(), 3u);
  EXPECT_EQ(ctx.hosted_files[0].filename, "b.whl");  // the caller's order is kept
  EXPECT_EQ(ctx.route, "team/catalog");
  EXPECT_EQ(ctx.project, "demo");
  EXPECT_EQ(ctx.extra_versions, std::vector<std::string>{"9.9"});
  EXPECT_FALSE(ctx.base_url.has_value());
  EXPECT_TRUE(ctx.known_metadata_digests.empty());

  const auto empty = build_page_transform_context({}, "r", "p", {}, {}, {});
  EXPECT_TRUE(empty.withheld_upstream_names.empty());
  EXPECT_TRUE(empty.withheld_hosted_names.empty());
  EXPECT_TRUE(empty.yanked_overrides.empty());
}

TEST(PageTransformContext, MetadataSiblingRules) {
  struct Case {
    const char* name;
    bool sibling;
  };
  const Case cases[] = {{"a-1.0-py3-none-any.whl", true}, {"A-1.0-PY3-NONE-ANY.WHL", true}, {".whl", false},
                        {"a-1.0.tar.gz", true},           {"A-1.0.TAR.GZ", true},           {"a-1.0.zip", false},
                        {"a-1.0.tar.bz2", false},         {"whl", false},                   {"a.whl.asc", false}};
  for (const Case& c : cases) EXPECT_EQ(is_metadata_sibling_distribution(c.name), c.sibling) << c.name;
  EXPECT_EQ(remote_metadata_url("https://f/a.whl"), "https://f/a.whl.metadata");
  EXPECT_EQ(remote_metadata_url("https://f/a.whl#sha256=ab"), "https://f/a.whl.metadata#sha256=ab");
  EXPECT_EQ(remote_metadata_url("https://f/a.whl?x=1#f?g"), "https://f/a.whl.metadata?x=1#f?g");
  EXPECT_EQ(remote_metadata_url("https://f/a.whl#f?g"), "https://f/a.whl.metadata#f?g");
}

}  // namespace
}  // namespace didiz::pypi
