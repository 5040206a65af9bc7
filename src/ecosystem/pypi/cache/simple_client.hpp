#pragma once
// Asking an index's upstreams for one project page: one request against one
// upstream (the 30-second deadline, the stored copy's validator, the whole
// body within 256 MiB with up to two fresh requests after a broken body), and
// the walk over the primary and fallback upstreams that decides when to move
// on and marks each asked upstream's health.
//
// Validators go only to the upstream that produced the stored copy: the walk
// compares the copy's source with each upstream's URL text before every
// attempt, so a copy from upstream A is never revalidated against B.
//
// Thread-safety: any number of requests and walks may run at once; the
// upstreams' health cells are atomic.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/upstream/simple_response.hpp"
#include "upstream/error.hpp"
#include "upstream/routes.hpp"

namespace didiz::pypi {

inline constexpr std::string_view kSimpleAcceptList =
    "application/vnd.pypi.simple.v1+json, application/vnd.pypi.simple.v1+html;q=0.2, text/html;q=0.01";
inline constexpr std::uint64_t kPageBodyLimit = 268'435'456;  // 256 MiB
inline constexpr int kPageBodyRetries = 2;
inline constexpr std::int64_t kPageAttemptSecs = 30;

// The stored copy's validators. `source` is never sent; it decides whether
// the other two are.
struct PageValidators {
  std::optional<std::string> source;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// One upstream's answer with its whole body; `upstream` is the URL text of
// the upstream that gave it (set by the walk).
struct PageAnswer {
  SimpleResponseHead head;
  std::string body;
  std::string upstream;
};

using PageAnswerResult = std::expected<PageAnswer, upstream::UpstreamError>;

// The URL text by which a stored copy names the upstream it came from.
std::string upstream_source_url(const upstream::UpstreamSource& source);

// The header lines a request carries for `validators`: the accept list, then
// "if-none-match" with the etag, or else "if-modified-since" with the
// Last-Modified text; never both.
std::vector<net::Header> page_request_headers(const PageValidators& validators);

// One GET of `project`'s page from `source` with `validators` as given (no
// filtering here), all of it within 30 seconds: Url when the page URL cannot
// be formed, BlockedDestination from the guard, InvalidResponse for a 200
// that is not a simple-API page, ResponseTooLarge past 256 MiB (not retried),
// Http after a body failure that was not retryable or the third one,
// DeadlineExceeded when the time runs out. Every status is an answer.
boost::asio::awaitable<PageAnswerResult> request_upstream_page(const upstream::UpstreamSource& source,
                                                               std::string project, PageValidators validators);

// An answer whose head has arrived; its body is still to be read.
struct OpenedPage {
  SimpleResponseHead head;
  upstream::UpstreamResponse response;
  std::string upstream;  // the upstream's URL text
};
using OpenedPageResult = std::expected<OpenedPage, upstream::UpstreamError>;

// As request_upstream_page, but the 30 seconds cover the exchange up to the
// answer's head only; the body is the caller's to read and bound.
boost::asio::awaitable<OpenedPageResult> open_upstream_page(const upstream::UpstreamSource& source,
                                                            std::string project, PageValidators validators);

// Whether the walk moves on from `result` (when a fallback remains): Http
// and DeadlineExceeded failures, 404, 429 and 5xx.
bool page_walk_moves_on(const PageAnswerResult& result);
bool page_walk_moves_on(const OpenedPageResult& result);

// Writes `source`'s health mark for `result`: healthy after 200, 304 or 404,
// unhealthy after any other status or a failure.
void mark_upstream_health(const upstream::UpstreamSource& source, const PageAnswerResult& result);
void mark_upstream_health(const upstream::UpstreamSource& source, const OpenedPageResult& result);

// The walk over `choice` for `project`: validators only to the upstream whose
// URL text equals `validators.source`, health marked after every attempt,
// warning "trying fallback" (project, upstream that failed) on each move,
// the final answer tagged with its upstream and logged "upstream source
// answered"; the last failure when every upstream failed by error.
// REQUIRES: choice.primary is not null; the route outlives the walk.
boost::asio::awaitable<PageAnswerResult> fetch_page_with_fallback(UpstreamChoice choice, std::string project,
                                                                  PageValidators validators);

}  // namespace didiz::pypi
