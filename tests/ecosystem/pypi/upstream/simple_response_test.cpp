#include "ecosystem/pypi/upstream/simple_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace didiz::pypi {
namespace {

using Headers = std::vector<net::Header>;

Headers cache_control(std::vector<std::string> lines) {
  Headers h;
  for (auto& l : lines) h.push_back({"Cache-Control", std::move(l)});
  return h;
}

TEST(UpstreamCachePolicy, Table) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::int64_t> fresh;
    bool cacheable;
    bool revalidate;
  };
  const Case cases[] = {
      {{"max-age=600"}, 600, true, false},
      {{"max-age=600, s-maxage=60"}, 60, true, true},
      {{"max-age=600", "s-maxage=60"}, 60, true, true},
      {{"max-age=600, no-cache"}, 0, true, true},
      {{"no-cache=\"x\", max-age=600"}, 0, true, true},
      {{"max-age =600"}, 0, true, false},
      {{"max-age=\"600\""}, 600, true, false},
      {{"max-age=\"\""}, 0, true, false},
      {{"max-age=\"6\\00\""}, 600, true, false},
      {{"max-age=600, max-age=600"}, 0, true, false},
      {{"max-age=1", "MAX-AGE=2"}, 0, true, false},
      {{"private, max-age=60"}, 60, false, false},
      {{"no-store"}, 0, false, true},
      {{"max-age=99999999999999999999"}, INT64_MAX, true, false},
      {{"max-age="}, 0, true, false},
      {{"max-age"}, 0, true, false},
      {{"max-age=-1"}, 0, true, false},
      {{"max-age=60, s-maxage=x"}, 0, true, true},
      {{"max-age=x, s-maxage=60"}, 0, true, true},
      {{"must-revalidate"}, std::nullopt, true, true},
      {{"public"}, std::nullopt, true, false},
      {{"max-age=60, ext=\"a,b"}, 0, true, false},
      {{"max-age=60", "x=\"caf\xC3\xA9\""}, 0, true, false},
      {{"ext=\"a,max-age=5\", max-age=60"}, 60, true, false},
  };
  for (const Case& c : cases) {
    const UpstreamCachePolicy p = read_upstream_cache_policy(cache_control(c.lines));
    const std::string what = c.lines.front();
    EXPECT_EQ(p.fresh_secs, c.fresh) << what;
    EXPECT_EQ(p.cacheable, c.cacheable) << what;
    EXPECT_EQ(p.must_revalidate, std::optional<bool>(c.revalidate)) << what;
  }
  const UpstreamCachePolicy none = read_upstream_cache_policy({{"ETag", "\"x\""}});
  EXPECT_EQ(none, (UpstreamCachePolicy{std::nullopt, true, std::nullopt}));
}

TEST(SimpleResponseHead, ContentTypes) {
  const std::string url = "https://up.example/simple/p/";
  struct Case {
    int status;
    std::optional<std::string> content_type;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {200, "Application/Vnd.PyPI.Simple.V1+JSON; charset=utf-8", nullptr},
      {200, " text/html ;q=1", nullptr},
      {200, "application/vnd.pypi.simple.v1+html", nullptr},
      {200, "application/json",
       "invalid upstream response: unsupported Simple API Content-Type application/json from "
       "https://up.example/simple/p/"},
      {200, "application/vnd.pypi.simple.latest+json",
       "invalid upstream response: unsupported Simple API Content-Type application/vnd.pypi.simple.latest+json from "
       "https://up.example/simple/p/"},
      {200, std::nullopt,
       "invalid upstream response: missing Simple API Content-Type from https://up.example/simple/p/"},
      {200, "text/html\x01", "invalid upstream response: missing Simple API Content-Type from https://up.example/simple/p/"},
      {304, std::nullopt, nullptr},
      {404, "application/json", nullptr},
  };
  for (const Case& c : cases) {
    Headers h;
    if (c.content_type) h.push_back({"content-type", *c.content_type});
    auto head = read_simple_response_head(c.status, url, h);
    if (c.error) {
      ASSERT_FALSE(head.has_value()) << c.status;
      EXPECT_EQ(head.error().display(), c.error);
    } else {
      ASSERT_TRUE(head.has_value()) << head.error().display();
      EXPECT_EQ(head->status, c.status);
      EXPECT_EQ(head->url, url);
    }
  }
}

TEST(SimpleResponseHead, ValidatorsAndNumbers) {
  struct Case {
    const char* serial;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {{"+42", 42}, {"42 ", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt},
                        {"", std::nullopt}, {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt}};
  for (const Case& c : cases) {
    auto head = read_simple_response_head(200, "u", {{"Content-Type", "text/html"}, {"X-PyPI-Last-Serial", c.serial},
                                                     {"Content-Length", c.serial}});
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->last_serial, c.expected) << c.serial;
    EXPECT_EQ(head->content_length, c.expected) << c.serial;
  }
  auto head = read_simple_response_head(
      304, "u", {{"ETag", "W/\"abc\""}, {"Last-Modified", "Tue, 01 Dec 2026 00:00:00 GMT"}, {"Retry-After", "t\xC3\xA9"},
                 {"Cache-Control", "max-age=5"}});
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->etag, "W/\"abc\"");
  EXPECT_EQ(head->last_modified, "Tue, 01 Dec 2026 00:00:00 GMT");
  EXPECT_EQ(head->retry_after, std::nullopt);
  EXPECT_EQ(head->content_type, std::nullopt);
  EXPECT_EQ(head->cache_policy.fresh_secs, 5);
}

TEST(UpstreamProjectUrl, ResolvesAsReference) {
  auto base = core::url::Url::parse("https://up.example/simple/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(upstream_project_url(*base, "Demo_Pkg")->href(), "https://up.example/simple/Demo_Pkg/");
  EXPECT_EQ(upstream_project_url(*base, "a b")->href(), "https://up.example/simple/a%20b/");
  auto no_slash = core::url::Url::parse("https://up.example/simple");
  EXPECT_EQ(upstream_project_url(*no_slash, "demo")->href(), "https://up.example/demo/");
}

upstream::UpstreamSource source(const char* name) {
  upstream::UpstreamSource s;
  s.name = name;
  return s;
}

TEST(UpstreamForRoute, PinsFallbackAndProtected) {
  auto routes = upstream::UpstreamRoutes::build({source("first"), source("second"), source("third")}, {"guarded"},
                                                {{"pinned", "second"}}, {});
  ASSERT_TRUE(routes.has_value()) << routes.error().message();
  auto names = [](const UpstreamChoice& c) {
    std::vector<std::string> out{c.primary->name};
    for (auto* f : c.fallbacks) out.push_back(f->name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(upstream_for_route(*routes, true, "pinned")), (V{"second"}));
  EXPECT_EQ(names(upstream_for_route(*routes, true, "guarded")), (V{"first"}));
  EXPECT_EQ(names(upstream_for_route(*routes, true, "other")), (V{"first", "second", "third"}));
  EXPECT_EQ(names(upstream_for_route(*routes, false, "other")), (V{"first"}));
  EXPECT_EQ(names(upstream_for_route(*routes, false, "pinned")), (V{"second"}));
}

}  // namespace
}  // namespace didiz::pypi
