#include "ecosystem/pypi/simple/plain_relative_url.hpp"

#include <vector>

namespace didiz::pypi {

namespace {

// Bytes that no component encoding touches and that carry no meaning to
// the parser beyond the path's "/" separators and dot segments.
bool is_plain_path_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == '+' || c == '=' || c == '@' || c == ',' || c == '!';
}

}  // namespace

std::optional<std::string> resolve_plain_relative_url(const core::url::Url& base, std::string_view reference) {
  const std::string& scheme = base.scheme();
  if ((scheme != "http" && scheme != "https") || base.has_opaque_path() || !base.host()) return std::nullopt;
  if (reference.empty() || reference.starts_with("//")) return std::nullopt;
  for (char c : reference) {
    if (!is_plain_path_byte(c)) return std::nullopt;
  }

  // Everything of the base before its path: "scheme://[userinfo@]host[:port]".
  // Userinfo and host never hold a raw "/" once serialised.
  const std::string& href = base.href();
  const std::size_t authority = scheme.size() + 3;
  const std::size_t path_at = href.find('/', authority);
  if (path_at == std::string::npos) return std::nullopt;

  // A path-absolute reference replaces the path; any other one replaces the
  // base's last segment.
  std::vector<std::string_view> segments;
  if (reference.front() == '/') {
    reference.remove_prefix(1);
  } else {
    const std::vector<std::string>& base_segments = base.path_segments();
    segments.reserve(base_segments.size() + 4);
    for (std::size_t i = 0; i + 1 < base_segments.size(); ++i) segments.emplace_back(base_segments[i]);
  }
  while (true) {
    const std::size_t slash = reference.find('/');
    const std::string_view segment = reference.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    reference.remove_prefix(slash + 1);
  }

  std::string out;
  std::size_t size = path_at + 1;
  for (std::string_view s : segments) size += s.size() + 1;
  out.reserve(size);
  out.append(href, 0, path_at);
  for (std::string_view s : segments) {
    out.push_back('/');
    out.append(s);
  }
  if (segments.empty()) out.push_back('/');
  return out;
}

}  // namespace didiz::pypi
