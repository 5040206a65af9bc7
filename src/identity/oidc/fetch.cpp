#include "identity/oidc/fetch.hpp"

#include <limits>

#include "core/text/ascii_case.hpp"

namespace didiz::identity::oidc {
namespace {

bool visible_ascii_or_tab(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using core::text::ascii_iequals;

// "+"? digits, within 64 unsigned bits.
std::optional<std::uint64_t> declared_length(std::string_view v) {
  if (!visible_ascii_or_tab(v)) return std::nullopt;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::int64_t saturating_seconds(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.empty()) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    const int d = c - '0';
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  return n;
}

// Splits at commas outside double quotes; none when a quote is left open.
std::optional<std::vector<std::string_view>> split_directives(std::string_view value) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') {
      quoted = !quoted;
    } else if (value[i] == ',' && !quoted) {
      out.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return std::nullopt;
  out.push_back(value.substr(start));
  return out;
}

}  // namespace

OidcRequest prepare_get(const core::url::Url& url) {
  OidcRequest request;
  request.method = core::http::Method::get();
  request.url = url.href();
  return request;
}

bool is_json_content_type(std::string_view value) {
  const auto semi = value.find(';');
  std::string media(trim(semi == std::string_view::npos ? value : value.substr(0, semi)));
  for (char& c : media) c = core::text::ascii_lower(c);
  if (media.empty()) return false;
  if (media == "application/json") return true;
  return media.size() >= 12 && media.starts_with("application/") && media.ends_with("+json");
}

CacheDirectives parse_cache_control(const std::vector<std::string_view>& values) {
  CacheDirectives out;
  bool max_age_seen = false;
  for (std::string_view value : values) {
    if (!visible_ascii_or_tab(value)) {
      out.no_cache = true;
      continue;
    }
    auto directives = split_directives(value);
    if (!directives) {
      out.no_cache = true;
      continue;
    }
    for (std::string_view raw : *directives) {
      const std::string_view directive = trim(raw);
      const auto eq = directive.find('=');
      const std::string_view name = trim_end(eq == std::string_view::npos ? directive : directive.substr(0, eq));
      const std::string_view arg = eq == std::string_view::npos ? std::string_view() : directive.substr(eq + 1);
      if (ascii_iequals(name, "max-age")) {
        out.max_age = max_age_seen ? 0 : saturating_seconds(arg);
        max_age_seen = true;
      } else if (ascii_iequals(name, "no-cache")) {
        out.no_cache = true;
      } else if (ascii_iequals(name, "no-store") || ascii_iequals(name, "private")) {
        out.storable = false;
      } else if (ascii_iequals(name, "must-revalidate") || ascii_iequals(name, "proxy-revalidate")) {
        out.must_revalidate = true;
      }
    }
  }
  return out;
}

boost::asio::awaitable<std::expected<OidcDocument, OidcFetchError>> fetch_oidc_document(OidcRequest request,
                                                                                      const OidcHttpClient& client,
                                                                                      std::uint64_t limit) {
  using Kind = OidcFetchErrorKind;
  if (request.preparation_failed) co_return std::unexpected(OidcFetchError{Kind::kRequestFailed, 0});
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(OidcFetchError{Kind::kRequestFailed, 0});
  OidcAnswer& answer = *sent;
  const std::uint16_t status = answer.status;

  if (auto length = answer.headers.get("content-length")) {
    if (auto n = declared_length(*length); n && *n > limit) {
      co_return std::unexpected(OidcFetchError{Kind::kTooLarge, status});
    }
  }
  OidcDocument doc;
  doc.status = status;
  if (auto type = answer.headers.get("content-type"); type && visible_ascii_or_tab(*type)) {
    doc.is_json = is_json_content_type(*type);
  }
  doc.cache = parse_cache_control(answer.headers.all("cache-control"));

  for (;;) {
    auto frame = co_await answer.body.next_frame();
    if (!frame) break;
    if (!*frame) co_return std::unexpected(OidcFetchError{Kind::kBodyFailed, status});
    const std::string& bytes = **frame;
    if (doc.body.size() + bytes.size() > limit) co_return std::unexpected(OidcFetchError{Kind::kTooLarge, status});
    doc.body.append(bytes);
  }
  co_return doc;
}

boost::asio::awaitable<std::expected<std::pair<std::string, CacheDirectives>, OidcFetchFailure>> fetch_oidc_json(
    OidcRequest request, const OidcHttpClient& client, std::uint64_t limit) {
  auto doc = co_await fetch_oidc_document(std::move(request), client, limit);
  if (!doc) {
    co_return std::unexpected(doc.error().kind == OidcFetchErrorKind::kTooLarge ? OidcFetchFailure::kInvalidResponse
                                                                                : OidcFetchFailure::kUnavailable);
  }
  if (doc->status < 200 || doc->status > 299 || !doc->is_json) co_return std::unexpected(OidcFetchFailure::kInvalidResponse);
  co_return std::pair{std::move(doc->body), doc->cache};
}

}  // namespace didiz::identity::oidc
