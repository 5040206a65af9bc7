#include "ecosystem/pypi/upstream/simple_response.hpp"

#include <algorithm>
#include <limits>

#include "core/http/headers.hpp"
#include "core/invariant.hpp"
#include "core/text/ascii_case.hpp"
#include "upstream/header_values.hpp"

namespace didiz::pypi {

using core::text::ascii_iequals;
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> first_header(const std::vector<net::Header>& headers, std::string_view name) {
  for (const net::Header& h : headers) {
    if (ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::string> visible_header(const std::vector<net::Header>& headers, std::string_view name) {
  auto v = first_header(headers, name);
  if (!v || !core::http::is_visible_ascii(*v)) return std::nullopt;
  return std::string(*v);
}

std::optional<std::uint64_t> number_header(const std::vector<net::Header>& headers, std::string_view name) {
  auto v = first_header(headers, name);
  if (!v) return std::nullopt;
  return upstream::parse_header_u64(*v);
}

// One max-age or s-maxage slot: unset, a value, or invalid.
struct DeltaSlot {
  bool seen = false;
  bool invalid = false;
  std::int64_t value = 0;
};

struct PolicyBuilder {
  DeltaSlot max_age;
  DeltaSlot s_maxage;
  bool no_cache = false;
  bool malformed = false;
  bool revalidate = false;
  bool cacheable = true;
};

// `has_equals` false: the directive had no "=" at all. `name_had_blank`: blanks
// stood between the name and the "=".
void read_delta_seconds(std::string_view value, bool has_equals, bool name_had_blank, DeltaSlot& slot) {
  const bool repeated = slot.seen;
  slot.seen = true;
  if (repeated || !has_equals || name_had_blank || value.empty()) {
    slot.invalid = true;
    return;
  }
  std::string digits;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\') {
        ++i;
        if (i == inner.size()) break;
      }
      digits += inner[i];
    }
    if (inner.empty()) {
      slot.invalid = true;
      return;
    }
  } else {
    digits.assign(value);
  }
  if (digits.empty()) {
    slot.invalid = true;
    return;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      slot.invalid = true;
      return;
    }
    const int d = c - '0';
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  slot.value = n;
}

void apply_cache_directive(std::string_view directive, PolicyBuilder& p) {
  directive = trim_blanks(directive);
  const std::size_t eq = directive.find('=');
  const bool has_equals = eq != std::string_view::npos;
  const std::string_view raw_name = has_equals ? directive.substr(0, eq) : directive;
  const std::string_view name = trim_blanks(raw_name);
  const bool name_had_blank = name.size() != raw_name.size();
  const std::string_view value = has_equals ? trim_blanks(directive.substr(eq + 1)) : std::string_view{};
  if (ascii_iequals(name, "max-age")) {
    read_delta_seconds(value, has_equals, name_had_blank, p.max_age);
  } else if (ascii_iequals(name, "s-maxage")) {
    read_delta_seconds(value, has_equals, name_had_blank, p.s_maxage);
    p.revalidate = true;
  } else if (ascii_iequals(name, "private")) {
    p.cacheable = false;
  } else if (ascii_iequals(name, "no-cache")) {
    p.no_cache = true;
  } else if (ascii_iequals(name, "no-store")) {
    p.no_cache = true;
    p.cacheable = false;
  } else if (ascii_iequals(name, "must-revalidate") || ascii_iequals(name, "proxy-revalidate")) {
    p.revalidate = true;
  }
}

void apply_cache_line(std::string_view line, PolicyBuilder& p) {
  if (!core::http::is_visible_ascii(line)) {
    p.malformed = true;
    return;
  }
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      apply_cache_directive(line.substr(start, i - start), p);
      start = i + 1;
    }
  }
  if (quoted) {
    p.malformed = true;  // the unterminated last directive is not applied
    return;
  }
  apply_cache_directive(line.substr(start), p);
}

constexpr std::string_view kAcceptedMediaTypes[] = {
    "text/html", "application/vnd.pypi.simple.v1+json", "application/vnd.pypi.simple.v1+html"};

}  // namespace

UpstreamChoice upstream_for_route(const upstream::UpstreamRoutes& routes, bool fallback, std::string_view project) {
  const auto& sources = routes.sources();
  if (sources.empty()) core::invariant_failed("validated routes contain an upstream");
  const std::string key(project);
  if (const upstream::UpstreamSource* pinned = routes.find(key)) return {pinned, {}};
  UpstreamChoice choice{&sources.front(), {}};
  const auto& protected_names = routes.keys();
  const bool is_protected = std::find(protected_names.begin(), protected_names.end(), key) != protected_names.end();
  if (fallback && !is_protected) {
    for (std::size_t i = 1; i < sources.size(); ++i) choice.fallbacks.push_back(&sources[i]);
  }
  return choice;
}

core::Result<core::url::Url> upstream_project_url(const core::url::Url& base, std::string_view project) {
  std::string reference(project);
  reference += '/';
  return base.join(reference);
}

UpstreamCachePolicy read_upstream_cache_policy(const std::vector<net::Header>& headers) {
  PolicyBuilder p;
  bool any = false;
  for (const net::Header& h : headers) {
    if (!ascii_iequals(h.name, "cache-control")) continue;
    any = true;
    apply_cache_line(h.value, p);
  }
  UpstreamCachePolicy policy;
  if (!any) return policy;
  if (p.no_cache || p.malformed) {
    policy.fresh_secs = 0;
  } else if (p.max_age.invalid) {
    policy.fresh_secs = 0;
  } else if (!p.s_maxage.seen) {
    if (p.max_age.seen) policy.fresh_secs = p.max_age.value;
  } else {
    policy.fresh_secs = p.s_maxage.invalid ? 0 : p.s_maxage.value;
  }
  policy.must_revalidate = p.no_cache || p.revalidate;
  policy.cacheable = p.cacheable;
  return policy;
}

std::expected<SimpleResponseHead, upstream::UpstreamError> read_simple_response_head(
    int status, std::string url, const std::vector<net::Header>& headers) {
  SimpleResponseHead head;
  head.status = status;
  head.content_type = visible_header(headers, "content-type");
  if (status == 200) {
    if (!head.content_type) {
      return std::unexpected(upstream::UpstreamError::invalid_response("missing Simple API Content-Type from " + url));
    }
    std::string_view media = *head.content_type;
    media = trim_blanks(media.substr(0, media.find(';')));
    const bool accepted = std::any_of(std::begin(kAcceptedMediaTypes), std::end(kAcceptedMediaTypes),
                                      [&](std::string_view t) { return ascii_iequals(media, t); });
    if (!accepted) {
      return std::unexpected(upstream::UpstreamError::invalid_response("unsupported Simple API Content-Type " +
                                                                       *head.content_type + " from " + url));
    }
  }
  head.url = std::move(url);
  head.etag = visible_header(headers, "etag");
  head.last_modified = visible_header(headers, "last-modified");
  head.retry_after = visible_header(headers, "retry-after");
  head.content_length = number_header(headers, "content-length");
  head.last_serial = number_header(headers, "x-pypi-last-serial");
  head.cache_policy = read_upstream_cache_policy(headers);
  return head;
}

std::expected<SimpleResponseHead, upstream::UpstreamError> parse_simple_response(upstream::UpstreamResponse& response) {
  auto head = read_simple_response_head(response.status(), response.url, response.body.headers());
  if (!head) response.body.cancel();
  return head;
}

}  // namespace didiz::pypi
