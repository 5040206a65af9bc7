#include "storage/blob/byte_range.hpp"

#include <limits>

#include "core/text/ascii_case.hpp"

namespace didiz::storage::blob {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_bytes_unit(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  return core::text::ascii_iequals(unit, kBytes);
}

// One or more decimal digits after an optional single '+', within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

ByteRangeRequest parse_byte_range_header(std::string_view value, std::uint64_t size) {
  auto eq = value.find('=');
  if (eq == std::string_view::npos) return ByteRangeRequest::not_understood();
  if (!is_bytes_unit(value.substr(0, eq))) return ByteRangeRequest::not_understood();
  std::string_view set = trim(value.substr(eq + 1));
  auto dash = set.find('-');
  if (dash == std::string_view::npos) return ByteRangeRequest::not_understood();
  if (set.find(',') != std::string_view::npos) return ByteRangeRequest::not_understood();
  std::string_view first = trim(set.substr(0, dash));
  std::string_view last = trim(set.substr(dash + 1));
  if (first.empty() && last.empty()) return ByteRangeRequest::not_understood();
  if (first.empty()) {
    auto n = parse_number(last);
    if (!n) return ByteRangeRequest::not_understood();
    if (*n == 0 || size == 0) return ByteRangeRequest::unsatisfiable();
    return ByteRangeRequest::satisfiable(*n > size ? 0 : size - *n, size);
  }
  auto f = parse_number(first);
  if (!f) return ByteRangeRequest::not_understood();
  if (last.empty()) {
    if (*f < size) return ByteRangeRequest::satisfiable(*f, size);
    return ByteRangeRequest::unsatisfiable();
  }
  auto l = parse_number(last);
  if (!l) return ByteRangeRequest::not_understood();
  if (*l < *f) return ByteRangeRequest::not_understood();
  if (*f >= size) return ByteRangeRequest::unsatisfiable();
  return ByteRangeRequest::satisfiable(*f, std::min(*l, size - 1) + 1);
}

std::expected<std::uint64_t, s3::S3ErrorKind> check_s3_response_length(std::optional<RequestedRange> requested,
                                                                       std::optional<std::string_view> content_range,
                                                                       std::optional<std::int64_t> content_length) {
  auto bad_range = [] { return std::unexpected(s3::S3ErrorKind::invalid_response("content range")); };
  if (!requested) {
    if (content_range) return bad_range();
    if (!content_length || *content_length < 0) {
      return std::unexpected(s3::S3ErrorKind::invalid_response("content length"));
    }
    return static_cast<std::uint64_t>(*content_length);
  }
  if (!content_range) return bad_range();
  std::string_view header = *content_range;
  auto space = header.find(' ');
  if (space == std::string_view::npos || !is_bytes_unit(header.substr(0, space))) return bad_range();
  std::string_view rest = header.substr(space + 1);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return bad_range();
  std::string_view range = rest.substr(0, slash);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return bad_range();
  auto first = parse_number(range.substr(0, dash));
  auto last = parse_number(range.substr(dash + 1));
  auto total = parse_number(rest.substr(slash + 1));
  if (!first || !last || !total) return bad_range();
  std::uint64_t want_last = requested->end == 0 ? 0 : requested->end - 1;
  if (*first != requested->start || *last != want_last) return bad_range();
  return *total;
}

}  // namespace didiz::storage::blob
