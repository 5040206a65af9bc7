#include "driver/request/same_origin.hpp"

#include "driver/request/origin.hpp"

namespace didiz::driver::request {

std::optional<std::string_view> target_authority(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || target.empty() || target.front() == '/') return std::nullopt;
  std::string_view rest = target.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;
  return rest;
}

bool is_same_origin_request(const core::http::HeaderMap& headers, std::string_view target) {
  if (auto site = headers.get("sec-fetch-site")) return *site == "same-origin";
  std::optional<std::string_view> authority = headers.get("host");
  if (!authority) {
    authority = target_authority(target);
    if (authority && !core::http::is_visible_ascii(*authority)) authority.reset();
  }
  auto origin = headers.get("origin");
  if (!origin) return false;
  return origin_matches_host(*origin, authority);
}

}  // namespace didiz::driver::request
