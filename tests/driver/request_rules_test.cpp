#include <gtest/gtest.h>

#include "core/text/http_date.hpp"
#include "driver/request/download_rules.hpp"
#include "driver/request/origin.hpp"

namespace didiz::driver::request {
namespace {

using namespace std::chrono;

TEST(DownloadRules, LastModifiedAndIfModifiedSince) {
  const system_clock::time_point ten = system_clock::time_point(seconds(1'700'000'000));
  EXPECT_EQ(last_modified_second(ten + milliseconds(900), ten + hours(1)), 1'700'000'000);
  EXPECT_EQ(last_modified_second(ten + hours(5), ten + milliseconds(300)), 1'700'000'000);  // future: now
  EXPECT_EQ(last_modified_second(system_clock::time_point(seconds(-50)), ten), 0);
  const std::string exact = core::text::format_http_date(1'700'000'000);
  EXPECT_TRUE(not_modified_since(exact, 1'700'000'000));
  EXPECT_FALSE(not_modified_since(core::text::format_http_date(1'699'999'999), 1'700'000'000));
  EXPECT_FALSE(not_modified_since("yesterday", 1'700'000'000));
  EXPECT_TRUE(not_modified_since("Tue Nov 14 22:13:20 2023", 1'700'000'000));  // asctime form
}

TEST(DownloadRules, RangeWithIfRange) {
  auto headers = [](std::vector<std::pair<const char*, const char*>> fields) {
    core::http::HeaderMap h;
    for (auto [n, v] : fields) h.append(n, v);
    return h;
  };
  const char* tag = "\"sha256:abc\"";
  EXPECT_EQ(effective_range_header(headers({{"range", "bytes=0-9"}}), tag), "bytes=0-9");
  EXPECT_EQ(effective_range_header(headers({{"range", "bytes=0-9"}, {"if-range", tag}}), tag), "bytes=0-9");
  EXPECT_FALSE(effective_range_header(headers({{"range", "bytes=0-9"}, {"if-range", "W/\"sha256:abc\""}}), tag));
  EXPECT_FALSE(effective_range_header(headers({{"range", "bytes=0-9"}, {"if-range", "Tue, 14 Nov 2023 22:13:20 GMT"}}), tag));
  EXPECT_FALSE(effective_range_header(headers({{"range", "bytes=0-9"}, {"range", "bytes=1-2"}}), tag));
  EXPECT_FALSE(effective_range_header(headers({{"range", "bytes=0-9"}, {"if-range", tag}, {"if-range", tag}}), tag));
  EXPECT_FALSE(effective_range_header(headers({}), tag));
  auto r = range_not_satisfiable(0);
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.headers.get("content-range"), "bytes */0");
  EXPECT_EQ(r.headers.get("accept-ranges"), "bytes");
}

TEST(OriginMatch, ComparesSchemeHostAndPort) {
  struct Case {
    const char* origin;
    std::optional<std::string_view> host;
    bool match;
  };
  const Case cases[] = {
      {"https://h.example", "h.example:443", true},
      {"https://h.example:443", "h.example", true},  // the URL parser drops a default port
      {"https://h.example:8443", "h.example", false},
      {"https://H.Example", "h.example", true},
      {"http://h.example:8080", "h.example:8080", true},
      {"http://h.example:8080", "h.example:8081", false},
      {"ftp://h.example", "h.example", false},
      {"null", "h.example", false},
      {"https://h.example", std::nullopt, false},
      {"https://h.example", "h.example:80", false},
      {"http://h.example", "h.example:80", true},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_matches_host(c.origin, c.host), c.match) << c.origin;
  EXPECT_EQ(base_url_error().message(),
            "base URL must be an absolute http or https URL without credentials, query, or fragment");
}

}  // namespace
}  // namespace didiz::driver::request
