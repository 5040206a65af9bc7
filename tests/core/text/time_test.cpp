// RFC 3339 texts, HTTP dates and compact durations.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/text/duration.hpp"
#include "core/text/http_date.hpp"
#include "core/text/rfc3339.hpp"

namespace didiz::core::text {
namespace {

TEST(Rfc3339, ParsesDatesOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::int64_t unix;
    std::uint32_t nanos;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2027-01-01T00:00:00Z", 1798761600, 0, 0},
      {"2027-01-01t00:00:00z", 1798761600, 0, 0},
      {"2027-01-01T01:30:00+01:30", 1798761600, 0, 90},
      {"2026-12-31T19:00:00-05:00", 1798761600, 0, -300},
      {"2027-01-01T00:00:00-00:00", 1798761600, 0, 0},
      {"2024-02-29T12:00:00.5Z", 1709208000, 500'000'000, 0},
      {"2000-02-29T00:00:00.123456789123Z", 951782400, 123'456'789, 0},
      {"1969-12-31T23:59:59.25Z", -1, 250'000'000, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
      {"0000-01-01T00:00:00+23:59", -62167219200 - 86340, 0, 1439},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->unix_seconds, c.unix) << c.text;
    EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
    EXPECT_EQ(t->offset_minutes, c.offset) << c.text;
  }
}

TEST(Rfc3339, RefusesInvalidDatesAndForms) {
  const char* cases[] = {
      "",
      "2027-01-01",                  // date only
      "2027-01-01T00:00:00",         // no offset
      "2027-01-01 00:00:00Z",        // space separator
      "2027-1-01T00:00:00Z",         // short month
      "27-01-01T00:00:00Z",          // short year
      "2027-13-01T00:00:00Z",        // month 13
      "2027-00-01T00:00:00Z",        // month 0
      "2027-04-31T00:00:00Z",        // April has 30 days
      "2023-02-29T00:00:00Z",        // not a leap year
      "1900-02-29T00:00:00Z",        // century, not a leap year
      "2027-01-01T24:00:00Z",        // hour 24
      "2027-01-01T00:60:00Z",        // minute 60
      "2027-01-01T23:59:60Z",        // leap second
      "2027-01-01T00:00:00.Z",       // empty fraction
      "2027-01-01T00:00:00+24:00",   // offset hours
      "2027-01-01T00:00:00+01:60",   // offset minutes
      "2027-01-01T00:00:00+0100",    // offset without colon
      "2027-01-01T00:00:00Z ",       // trailing blank
      " 2027-01-01T00:00:00Z",       // leading blank
      "2027-01-01T00:00:00ZZ",       // trailing text
      "+2027-01-01T00:00:00Z",       // signed year
  };
  for (const char* text : cases) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Rfc3339, FormatsUtcWithinFourDigitYearsAndNumbersOutside) {
  EXPECT_EQ(format_rfc3339_utc(0).value(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(951782400).value(), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(1769860800, 123456789, 6).value(), "2026-01-31T12:00:00.123456Z");
  EXPECT_EQ(format_rfc3339_utc(-1, 5'000'000, 3).value(), "1969-12-31T23:59:59.005Z");
  EXPECT_EQ(format_utc_timestamp(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_utc_timestamp(253402300800), "253402300800");
  EXPECT_EQ(format_utc_timestamp(-62167219200), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(-62167219201), "-62167219201");
  EXPECT_EQ(format_utc_timestamp(INT64_MIN), "-9223372036854775808");
  // What is written reads back as the same second.
  for (std::int64_t s : {std::int64_t{-62167219200}, std::int64_t{-86401}, std::int64_t{1709208000},
                         std::int64_t{253402300799}}) {
    EXPECT_EQ(parse_rfc3339(format_utc_timestamp(s))->unix_seconds, s);
  }
}

constexpr std::int64_t kNow = 1798761600;  // 2027-01-01
constexpr std::int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, ReadsTheThreeForms) {
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", kNow), k1994);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", kNow), k1994);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994", kNow), k1994);
  EXPECT_EQ(parse_http_date("Sun Nov 06 08:49:37 1994", kNow), k1994);
  EXPECT_EQ(parse_http_date("Thu, 29 Feb 2024 00:00:00 GMT", kNow), 1709164800);
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT", kNow), 0);
}

TEST(HttpDate, TwoDigitYearsStayWithinFiftyYearsAhead) {
  // From 2027, "77" is 50 years ahead (2077) and "78" would be more, so 1978.
  EXPECT_EQ(parse_http_date("Friday, 01-Jan-77 00:00:00 GMT", kNow),
            parse_http_date("Fri, 01 Jan 2077 00:00:00 GMT", kNow));
  EXPECT_EQ(parse_http_date("Sunday, 01-Jan-78 00:00:00 GMT", kNow), 252460800);
  EXPECT_EQ(parse_http_date("Friday, 01-Jan-27 00:00:00 GMT", kNow), kNow);
  // The day name must fit the completed year.
  EXPECT_FALSE(parse_http_date("Friday, 01-Jan-78 00:00:00 GMT", kNow));
}

TEST(HttpDate, RefusesMalformedAndImpossibleDates) {
  const char* cases[] = {
      "",
      "Mon, 06 Nov 1994 08:49:37 GMT",   // wrong day name
      "sun, 06 Nov 1994 08:49:37 GMT",   // names are case-sensitive
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 6 Nov 1994 08:49:37 GMT",    // one-digit day
      "Sun,  06 Nov 1994 08:49:37 GMT",  // extra blank
      "Sun, 06 Nov 1994 08:49:37 GMT ",  // trailing blank
      "Sun, 06 Nov 94 08:49:37 GMT",     // two-digit year in the fixed form
      "Fri, 29 Feb 2023 00:00:00 GMT",   // 2023 is not a leap year
      "Thu, 31 Apr 2027 00:00:00 GMT",   // April has 30 days
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 23:59:60 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",     // short day name in the RFC 850 form
      "Sun Nov 6 08:49:37 1994",         // asctime day needs two columns
      "1994-11-06T08:49:37Z",
      "784111777",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_http_date(text, kNow)) << text;
}

TEST(HttpDate, FormatsImfFixdateAndReadsItBack) {
  EXPECT_EQ(format_http_date(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date(1709164800), "Thu, 29 Feb 2024 00:00:00 GMT");
  EXPECT_EQ(format_http_date(INT64_MAX), "Fri, 31 Dec 9999 23:59:59 GMT");
  for (std::int64_t s = -86400 * 400; s < 86400LL * 365 * 80; s += 86400 * 37 + 3607) {
    ASSERT_EQ(parse_http_date(format_http_date(s), kNow), s);
  }
}

TEST(CompactDuration, UsesTheLargestUnitWithoutTrailingZeros) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {30s, "30s"},         {1500ms, "1.5s"},         {250ms, "250ms"},
      {1s + 1us, "1.000001s"}, {1ms + 500us, "1.5ms"}, {999ns, "999ns"},
      {1us, "1\u00b5s"},    {2500ns, "2.5\u00b5s"},    {0ns, "0ns"},
      {-5s, "0ns"},         {3600s, "3600s"},         {1s + 1ns, "1.000000001s"},
  };
  for (const auto& [span, text] : cases) EXPECT_EQ(format_compact_duration(span), text);
  EXPECT_EQ(format_compact_duration(UINT64_MAX, 999'999'999), "18446744073709551615.999999999s");
}

}  // namespace
}  // namespace didiz::core::text
