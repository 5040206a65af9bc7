#include "ecosystem/pypi/simple/plain_relative_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace didiz::pypi {
namespace {

using core::url::Url;

const std::vector<std::string> kBases = {
    "https://files.example/simple/bench/",
    "https://files.example/simple/bench",
    "https://files.example/",
    "https://files.example",
    "http://user:pw@Files.Example:8080/a/b/c/?q=1#frag",
    "https://files.example:443/deep/er/path/index.html?x",
    "http://127.0.0.1/a//b/",
    "https://[::1]:9/a/",
};

// The shortcut must give what the full parser gives, byte for byte.
TEST(PageStreamRelativeUrl, ShortcutMatchesTheFullParser) {
  const std::vector<std::string> references = {
      "x.whl",
      "bench-1.0-py3-none-any.whl",
      "../../packages/ab/bench-1.0.tar.gz",
      "../../../../../../x",
      "..",
      "../",
      ".",
      "./",
      "./a/./b/../c",
      "a/..",
      "a/.",
      "a//b",
      "a/b/",
      "/packages/x.whl",
      "/",
      "/..",
      "/../a",
      "/./",
      "...",
      "..a/b",
      ".a",
      "a..",
      "~user/x+y=z@w,v!u",
      "A-Z_0.9",
  };
  for (const std::string& base_text : kBases) {
    const auto base = Url::parse(base_text);
    ASSERT_TRUE(base) << base_text;
    for (const std::string& reference : references) {
      const auto full = Url::parse(reference, *base);
      ASSERT_TRUE(full) << base_text << " + " << reference;
      const auto fast = resolve_plain_relative_url(*base, reference);
      ASSERT_TRUE(fast.has_value()) << base_text << " + " << reference;
      EXPECT_EQ(*fast, full->href()) << base_text << " + " << reference;
    }
  }
}

// What the shortcut does not cover goes to the full parser.
TEST(PageStreamRelativeUrl, UnusualFormsAreDeclined) {
  const auto https = Url::parse("https://files.example/simple/bench/");
  ASSERT_TRUE(https);
  const std::vector<std::string> declined = {
      "",  "//other.example/x", "https://x/y", "a:b", "x?y", "x#y", "a%2e", ".%2E/x", "a\\b", "a b", " x", "x\t",
      "\xc3\xa9", "a\"b", "a<b", "a{b}", "a`b", "a^b", "a|b", "a[b]",
  };
  for (const std::string& reference : declined) {
    EXPECT_FALSE(resolve_plain_relative_url(*https, reference).has_value()) << reference;
  }
  for (const char* other : {"file:///srv/simple/", "ftp://files.example/simple/", "wss://files.example/s/",
                            "mailto:someone@files.example", "blob:https://files.example/x"}) {
    const auto base = Url::parse(other);
    ASSERT_TRUE(base) << other;
    EXPECT_FALSE(resolve_plain_relative_url(*base, "x.whl").has_value()) << other;
  }
}

}  // namespace
}  // namespace didiz::pypi
