#include <gtest/gtest.h>

#include "driver/request/same_origin.hpp"

namespace didiz::driver::request {
namespace {

TEST(SameOriginRequest, FetchSiteDecidesAloneElseOriginAgainstTheRequestAuthority) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> headers;
    const char* target;
    bool same;
  };
  const Case cases[] = {
      {{{"sec-fetch-site", "same-origin"}}, "/_/password", true},
      {{{"sec-fetch-site", "Same-Origin"}, {"origin", "https://h"}, {"host", "h"}}, "/", false},
      {{{"sec-fetch-site", "same-site"}, {"origin", "https://h"}, {"host", "h"}}, "/", false},
      {{{"origin", "https://h"}, {"host", "h"}}, "/", true},
      {{{"origin", "https://[::1]:8443"}, {"host", "[::1]:8443"}}, "/", true},
      {{{"origin", "https://h"}}, "/", false},                       // no authority at all
      {{{"origin", "https://h:8443"}}, "https://h:8443/_/password", true},  // absolute-form target
      {{{"origin", "https://h"}}, "https://user@h/_/password", false},
      {{{"origin", "https://h"}, {"host", "other"}}, "https://h/_/password", false},  // host wins
      {{{"host", "h"}}, "/", false},
  };
  for (const Case& c : cases) {
    core::http::HeaderMap h;
    for (auto [n, v] : c.headers) h.append(n, v);
    EXPECT_EQ(is_same_origin_request(h, c.target), c.same) << c.target << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
  EXPECT_EQ(target_authority("http://h:1/p?q"), "h:1");
  EXPECT_EQ(target_authority("/a://b"), std::nullopt);
  EXPECT_EQ(target_authority("http:///p"), std::nullopt);
}

}  // namespace
}  // namespace didiz::driver::request
