#include "storage/blob/byte_range.hpp"

#include <gtest/gtest.h>

namespace didiz::storage::blob {
namespace {

using R = ByteRangeRequest;

TEST(ByteRange, ParsesAndResolvesAgainstTheSize) {
  struct Case {
    std::string_view header;
    std::uint64_t size;
    R want;
  };
  const Case cases[] = {
      {"bytes=0-499", 1000, R::satisfiable(0, 500)},
      {"bytes=500-", 1000, R::satisfiable(500, 1000)},
      {"bytes=-200", 1000, R::satisfiable(800, 1000)},
      {"bytes=-2000", 1000, R::satisfiable(0, 1000)},
      {"bytes=0-5000", 1000, R::satisfiable(0, 1000)},
      {"bytes=999-999", 1000, R::satisfiable(999, 1000)},
      {"bytes=1000-", 1000, R::unsatisfiable()},
      {"bytes=1000-1200", 1000, R::unsatisfiable()},
      {"bytes=-0", 1000, R::unsatisfiable()},
      {"bytes=5-4", 1000, R::not_understood()},
      {"bytes=0-", 0, R::unsatisfiable()},
      {"bytes=-1", 0, R::unsatisfiable()},
      {"bytes=0-0", 0, R::unsatisfiable()},
      {"bytes=0-1,3-4", 1000, R::not_understood()},
      {"bytes=-", 1000, R::not_understood()},
      {"bytes=abc-1", 1000, R::not_understood()},
      {"items=0-1", 1000, R::not_understood()},
      {"bytes =0-1", 1000, R::not_understood()},
      {" bytes=0-1", 1000, R::not_understood()},
      {"bytes0-1", 1000, R::not_understood()},
      {"bytes=0", 1000, R::not_understood()},
      {"BYTES= 0 - 9", 1000, R::satisfiable(0, 10)},
      {"Bytes=\t1-2\t", 1000, R::satisfiable(1, 3)},
      {"bytes=+5-+9", 1000, R::satisfiable(5, 10)},
      {"bytes=+-9", 1000, R::not_understood()},
      {"bytes=--9", 1000, R::not_understood()},
      {"bytes=18446744073709551615-", 1000, R::unsatisfiable()},
      {"bytes=18446744073709551616-", 1000, R::not_understood()},
      {"bytes=0-99999999999999999999", 1000, R::not_understood()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_byte_range_header(c.header, c.size), c.want) << c.header << " size " << c.size;
  }
}

TEST(ByteRange, ChecksRangedS3Answers) {
  using s3::S3ErrorKind;
  struct Case {
    std::optional<RequestedRange> requested;
    std::optional<std::string_view> content_range;
    std::optional<std::int64_t> content_length;
    std::optional<std::uint64_t> total;  // none: refused
    std::string_view field;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 42, 42, ""},
      {std::nullopt, "bytes 0-1/42", 42, std::nullopt, "content range"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "content length"},
      {std::nullopt, std::nullopt, -1, std::nullopt, "content length"},
      {RequestedRange{10, 20}, "bytes 10-19/100", std::nullopt, 100, ""},
      {RequestedRange{10, 20}, "BYTES 10-19/100", std::nullopt, 100, ""},
      {RequestedRange{10, 20}, "bytes 10-20/100", std::nullopt, std::nullopt, "content range"},
      {RequestedRange{10, 20}, "bytes 11-19/100", std::nullopt, std::nullopt, "content range"},
      {RequestedRange{10, 20}, "bytes 10-19/*", std::nullopt, std::nullopt, "content range"},
      {RequestedRange{10, 20}, std::nullopt, 10, std::nullopt, "content range"},
      {RequestedRange{10, 20}, "bytes  10-19/100", std::nullopt, std::nullopt, "content range"},
      {RequestedRange{0, 0}, "bytes 0-0/5", std::nullopt, 5, ""},
  };
  for (const auto& c : cases) {
    auto got = check_s3_response_length(c.requested, c.content_range, c.content_length);
    if (c.total) {
      ASSERT_TRUE(got.has_value()) << c.content_range.value_or("<none>");
      EXPECT_EQ(*got, *c.total);
    } else {
      ASSERT_FALSE(got.has_value()) << c.content_range.value_or("<none>");
      EXPECT_EQ(got.error(), S3ErrorKind::invalid_response(c.field));
    }
  }
}

}  // namespace
}  // namespace didiz::storage::blob
