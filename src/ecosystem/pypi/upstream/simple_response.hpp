#pragma once
// What every upstream project page fetch shares: which upstream of a route to
// ask (and which next), the project page URL, the check that an answer is a
// simple-API page, and the reading of its cache headers.
//
// Header values that are not visible ASCII, numbers that do not parse and
// malformed Cache-Control directives never fail an answer; they leave fields
// absent or shorten freshness to 0. Only a 200 answer without an accepted
// simple-API content type fails.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"
#include "net/http_engine.hpp"
#include "upstream/client.hpp"
#include "upstream/error.hpp"
#include "upstream/routes.hpp"

namespace didiz::pypi {

// The upstreams to ask for one project: the primary first, then the
// fallbacks in configuration order. Points into the route it was chosen from.
struct UpstreamChoice {
  const upstream::UpstreamSource* primary = nullptr;
  std::vector<const upstream::UpstreamSource*> fallbacks;
};

// A pinned project (exact text of `project` among the route's pin keys) gets
// its pinned upstream alone; with `fallback` on and `project` not protected,
// the first upstream followed by all the others; otherwise the first alone.
// `project` is compared as given: pass the key form the routes were built with.
UpstreamChoice upstream_for_route(const upstream::UpstreamRoutes& routes, bool fallback, std::string_view project);

// `project` followed by "/" resolved against `base` by the URL Standard: a
// base ending in "/" gets the project appended, another has its last segment
// replaced. The name is not escaped first. Fails with the parser's error.
core::Result<core::url::Url> upstream_project_url(const core::url::Url& base, std::string_view project);

// Freshness read from Cache-Control.
struct UpstreamCachePolicy {
  std::optional<std::int64_t> fresh_secs;  // absent: the upstream gave none
  bool cacheable = true;                   // false after "private" or "no-store"
  std::optional<bool> must_revalidate;     // absent: no Cache-Control at all
  friend bool operator==(const UpstreamCachePolicy&, const UpstreamCachePolicy&) = default;
};

// Reads every Cache-Control line of `headers` (names compared ignoring ASCII
// case). A line that is not visible ASCII or ends inside a quoted string
// makes the policy malformed (freshness 0); "no-cache" and "no-store" also
// give 0; an invalid max-age (repeated, empty, not digits, a blank before
// "=") gives 0; a valid s-maxage wins over max-age and asks for revalidation.
// Values saturate at 2^63-1.
UpstreamCachePolicy read_upstream_cache_policy(const std::vector<net::Header>& headers);

// What the cache keeps of an upstream answer; the body stays with the response.
struct SimpleResponseHead {
  int status = 0;
  std::string url;  // after redirects
  std::optional<std::string> content_type;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> retry_after;
  std::optional<std::uint64_t> content_length;
  std::optional<std::uint64_t> last_serial;  // "x-pypi-last-serial"
  UpstreamCachePolicy cache_policy;
};

// The head of an answer given by its parts. A 200 answer must carry
// "text/html", "application/vnd.pypi.simple.v1+json" or
// "application/vnd.pypi.simple.v1+html" (parameters ignored, case ignored);
// otherwise an invalid-response UpstreamError. Other statuses are not checked.
std::expected<SimpleResponseHead, upstream::UpstreamError> read_simple_response_head(
    int status, std::string url, const std::vector<net::Header>& headers);

// read_simple_response_head over a received response; a refused response is
// cancelled (its transfer released) before the error is returned.
std::expected<SimpleResponseHead, upstream::UpstreamError> parse_simple_response(upstream::UpstreamResponse& response);

}  // namespace didiz::pypi
