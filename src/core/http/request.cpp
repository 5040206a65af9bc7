#include "core/http/request.hpp"

namespace didiz::core::http {

namespace {

// The target without an absolute form's scheme and authority.
std::string_view origin_part(std::string_view target) {
  if (target.empty() || target.front() == '/' || target == "*") return target;
  auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return target;
  auto path_start = target.find_first_of("/?#", scheme_end + 3);
  if (path_start == std::string_view::npos) return {};
  return target.substr(path_start);
}

}  // namespace

std::string_view Request::path() const {
  std::string_view rest = origin_part(target);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return rest;
}

std::optional<std::string_view> Request::query() const {
  std::string_view rest = origin_part(target);
  auto q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  rest = rest.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

}  // namespace didiz::core::http
