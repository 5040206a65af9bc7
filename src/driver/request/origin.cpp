#include "driver/request/origin.hpp"

#include <charconv>
#include <cstdint>

#include "core/http/headers.hpp"
#include "core/text/ascii_case.hpp"
#include "core/url/url.hpp"

namespace didiz::driver::request {

namespace {

struct Authority {
  std::string_view host;
  std::optional<std::uint16_t> port;
};

// host[:port] or [v6]:port; none when malformed.
std::optional<Authority> parse_authority(std::string_view text) {
  if (text.empty() || text.find_first_of("@/?# ") != std::string_view::npos) return std::nullopt;
  std::string_view host = text;
  std::string_view port;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  Authority a{host, std::nullopt};
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(value);
  }
  return a;
}

}  // namespace

bool origin_matches_host(std::string_view origin, std::optional<std::string_view> host) {
  if (!core::http::is_visible_ascii(origin)) return false;
  if (!host || !core::http::is_visible_ascii(*host)) return false;
  auto url = core::url::Url::parse(origin);
  if (!url) return false;
  auto authority = parse_authority(*host);
  if (!authority) return false;
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->host()) return false;
  // IPv6 literals compare without their brackets on either side.
  auto unbracketed = [](std::string_view h) {
    while (!h.empty() && h.front() == '[') h.remove_prefix(1);
    while (!h.empty() && h.back() == ']') h.remove_suffix(1);
    return h;
  };
  const std::string origin_host(url->host_str());
  if (!core::text::ascii_iequals(unbracketed(authority->host), unbracketed(origin_host))) return false;
  if (!authority->port) return !url->port();
  if (url->port()) return *url->port() == *authority->port;
  return *authority->port == (url->scheme() == "http" ? 80 : 443);
}

core::Error base_url_error() {
  return core::Error("base URL must be an absolute http or https URL without credentials, query, or fragment",
                     "driver.base_url");
}

}  // namespace didiz::driver::request
