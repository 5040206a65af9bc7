#include "driver/request/download_rules.hpp"

#include <algorithm>

#include "core/text/http_date.hpp"

namespace didiz::driver::request {

std::int64_t last_modified_second(std::chrono::system_clock::time_point modified,
                                  std::chrono::system_clock::time_point now) {
  const auto t = std::min(modified, now);
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

bool not_modified_since(std::string_view if_modified_since, std::int64_t last_modified) {
  while (!if_modified_since.empty() && (if_modified_since.front() == ' ' || if_modified_since.front() == '\t')) {
    if_modified_since.remove_prefix(1);
  }
  while (!if_modified_since.empty() && (if_modified_since.back() == ' ' || if_modified_since.back() == '\t')) {
    if_modified_since.remove_suffix(1);
  }
  auto date = core::text::parse_http_date(if_modified_since);
  return date && *date >= last_modified;
}

std::optional<std::string> effective_range_header(const core::http::HeaderMap& headers, std::string_view entity_tag) {
  auto ranges = headers.all("range");
  if (ranges.empty()) return std::nullopt;
  if (!core::http::is_visible_ascii(ranges.front()) || ranges.size() > 1) return std::nullopt;
  auto if_range = headers.all("if-range");
  if (if_range.empty()) return std::string(ranges.front());
  if (if_range.size() == 1 && core::http::is_visible_ascii(if_range.front()) && if_range.front() == entity_tag) {
    return std::string(ranges.front());
  }
  return std::nullopt;
}

core::http::Response range_not_satisfiable(std::uint64_t size) {
  core::http::Response r = core::http::Response::empty(416);
  r.headers.set("accept-ranges", "bytes");
  r.headers.set("content-range", "bytes */" + std::to_string(size));
  return r;
}

}  // namespace didiz::driver::request
