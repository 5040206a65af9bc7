#include "core/http/status_phrase.hpp"

#include <gtest/gtest.h>

namespace didiz::core::http {
namespace {

TEST(StatusPhrase, RegisteredCodesAndUnknownOnes) {
  struct Case {
    int code;
    std::string_view standard;
    std::string_view printed;
  };
  const Case cases[] = {
      {200, "OK", "OK"},
      {203, "Non-Authoritative Information", "Non-Authoritative Information"},
      {304, "Not Modified", "Not Modified"},
      {425, "Too Early", "Too Early"},
      {429, "Too Many Requests", "Too Many Requests"},
      {503, "Service Unavailable", "Service Unavailable"},
      {510, "Not Extended", "Not Extended"},
      {299, "", "<unknown status code>"},
      {599, "", "<unknown status code>"},
      {0, "", "<unknown status code>"},
      {-1, "", "<unknown status code>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standard_reason_phrase(c.code), c.standard) << c.code;
    EXPECT_EQ(reason_phrase_or_unknown(c.code), c.printed) << c.code;
  }
}

}  // namespace
}  // namespace didiz::core::http
