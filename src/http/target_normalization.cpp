#include "http/target_normalization.hpp"

#include "core/text/hex.hpp"

namespace didiz::http {

namespace {

bool is_unreserved(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Where the path of `target` begins and ends; an authority-form target (no
// '/' and no scheme) has an empty path at its end.
std::pair<std::size_t, std::size_t> path_bounds(std::string_view target) {
  std::size_t start = 0;
  if (!target.empty() && target.front() != '/') {
    const auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return {target.size(), target.size()};
    start = target.find('/', scheme + 3);
    if (start == std::string_view::npos) start = target.size();
  }
  std::size_t end = target.find('?', start);
  if (end == std::string_view::npos) end = target.size();
  // A query before any path ("http://h?q") leaves the path empty.
  if (start > end) start = end;
  return {start, end};
}

}  // namespace

std::optional<std::uint8_t> decode_hex_octet(char high, char low) {
  const auto h = core::text::hex_digit_value(high);
  const auto l = core::text::hex_digit_value(low);
  if (!h || !l) return std::nullopt;
  return static_cast<std::uint8_t>(*h * 16 + *l);
}

std::string normalize_request_target(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t pct = path.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(path.substr(i));
      break;
    }
    out.append(path.substr(i, pct - i));
    if (pct + 2 < path.size()) {
      if (auto octet = decode_hex_octet(path[pct + 1], path[pct + 2]); octet && is_unreserved(*octet)) {
        out.push_back(static_cast<char>(*octet));
        i = pct + 3;
        continue;
      }
    }
    out.push_back('%');
    i = pct + 1;
  }
  return out;
}

std::optional<std::string> normalized_target(std::string_view target) {
  const auto [start, end] = path_bounds(target);
  const std::string_view path = target.substr(start, end - start);
  if (path.find('%') == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(target.size());
  out.append(target.substr(0, start));
  out.append(normalize_request_target(path));
  out.append(target.substr(end));
  return out;
}

}  // namespace didiz::http
