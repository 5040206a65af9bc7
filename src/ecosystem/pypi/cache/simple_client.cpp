// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ecosystem/pypi/cache/simple_client.hpp"

#include <chrono>

#include "core/invariant.hpp"
#include "core/try.hpp"
#include "log/log.hpp"
#include "upstream/deadline.hpp"
#include "upstream/send.hpp"

namespace didiz::pypi {

namespace asio = boost::asio;
using upstream::UpstreamError;

namespace {

constexpr std::string_view kSimpleClientTarget = "didiz_ecosystem_pypi::simple_client";

// The guarded exchange up to a checked head. `transfer_deadline` also ends
// the body's transfer; a streamed body has none.
asio::awaitable<OpenedPageResult> exchange_page(const upstream::UpstreamClient* client, core::url::Url url,
                                                std::vector<net::Header> headers,
                                                std::optional<net::Clock::time_point> transfer_deadline) {
  DIDIZ_CO_TRY_VOID(upstream::check_upstream_destination(*client->trusted_hosts, url));
  upstream::RequestFactory factory = [client, url, headers](const upstream::CredentialState& state) {
    upstream::UpstreamRequest r = upstream::upstream_request_on(*client, upstream::ClientChoice::kDefault, "GET", url);
    r.headers = headers;
    upstream::apply_upstream_auth_header(r, *client, state.credential.get());
    return r;
  };
  auto sent = co_await upstream::upstream_send_with_retry(*client, std::move(factory), transfer_deadline);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto head = parse_simple_response(*sent);
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return OpenedPage{std::move(*head), std::move(*sent), {}};
}

// One exchange plus its body, retried afresh after a retryable body failure.
asio::awaitable<PageAnswerResult> attempt_page(const upstream::UpstreamClient* client, core::url::Url url,
                                               std::vector<net::Header> headers,
                                               net::Clock::time_point deadline) {
  for (std::uint32_t body_retries = 0;; ++body_retries) {
    auto opened = co_await exchange_page(client, url, headers, deadline);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto sent = &opened->response;
    PageAnswer answer{std::move(opened->head), {}, {}};
    std::optional<upstream::HttpFailure> broken;
    for (;;) {
      auto frame = co_await sent->body.next_frame();
      if (!frame) {
        broken = upstream::HttpFailure::transport(std::move(frame.error()));
        break;
      }
      if (!frame->has_value()) break;
      if (answer.body.size() + (*frame)->size() > kPageBodyLimit) {
        sent->body.cancel();
        co_return std::unexpected(UpstreamError::response_too_large(kPageBodyLimit));
      }
      answer.body += **frame;
    }
    if (!broken) co_return answer;
    if (!upstream::is_retryable_failure(*broken) || body_retries >= kPageBodyRetries) {
      co_return std::unexpected(UpstreamError::http(std::move(*broken)));
    }
    co_await upstream::upstream_retry_wait(body_retries, url.href(), *broken);
  }
}

}  // namespace

std::string upstream_source_url(const upstream::UpstreamSource& source) {
  if (source.clients.empty()) core::invariant_failed("upstream sources have a client");
  return source.clients.front().base_url.href();
}

std::vector<net::Header> page_request_headers(const PageValidators& validators) {
  std::vector<net::Header> headers;
  headers.push_back(net::Header{"accept", std::string(kSimpleAcceptList)});
  if (validators.etag) {
    headers.push_back(net::Header{"if-none-match", *validators.etag});
  } else if (validators.last_modified) {
    headers.push_back(net::Header{"if-modified-since", *validators.last_modified});
  }
  return headers;
}

// The client a page request of `source` goes through, and the project's page
// address under its base.
struct PageTarget {
  const upstream::UpstreamClient* client;
  core::url::Url url;
};

std::expected<PageTarget, UpstreamError> page_target(const upstream::UpstreamSource& source,
                                                     const std::string& project) {
  if (source.clients.empty()) core::invariant_failed("upstream sources have a client");
  const upstream::UpstreamClient* client = &source.clients.front();
  auto url = upstream_project_url(client->base_url, project);
  if (!url) return std::unexpected(UpstreamError::url(url.error()));
  return PageTarget{client, std::move(*url)};
}

asio::awaitable<PageAnswerResult> request_upstream_page(const upstream::UpstreamSource& source, std::string project,
                                                        PageValidators validators) {
  auto target = page_target(source, project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const upstream::UpstreamClient* client = target->client;
  auto url = std::move(target->url);
  const auto deadline = net::Clock::now() + std::chrono::seconds(kPageAttemptSecs);
  auto attempt = attempt_page(client, std::move(url), page_request_headers(validators), deadline);
  auto raced = co_await upstream::detail::race_deadline(std::move(attempt), deadline, UpstreamError::deadline_exceeded());
  co_return raced;
}

asio::awaitable<OpenedPageResult> open_upstream_page(const upstream::UpstreamSource& source, std::string project,
                                                     PageValidators validators) {
  auto target = page_target(source, project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const upstream::UpstreamClient* client = target->client;
  auto url = std::move(target->url);
  const auto deadline = net::Clock::now() + std::chrono::seconds(kPageAttemptSecs);
  auto exchange = exchange_page(client, std::move(url), page_request_headers(validators), std::nullopt);
  auto raced = co_await upstream::detail::race_deadline(std::move(exchange), deadline, UpstreamError::deadline_exceeded());
  if (raced) raced->upstream = upstream_source_url(source);
  co_return raced;
}

namespace {

// An attempt's outcome: its failure, or the status of its answer.
bool moves_on(const UpstreamError* failure, int status) {
  if (failure != nullptr) {
    return failure->kind() == UpstreamError::Kind::kHttp || failure->kind() == UpstreamError::Kind::kDeadlineExceeded;
  }
  return status == 404 || status == 429 || (status >= 500 && status <= 599);
}

void mark_health(const upstream::UpstreamSource& source, bool failed, int status) {
  std::uint8_t mark = upstream::UpstreamHealthCell::kUnhealthy;
  if (!failed && (status == 200 || status == 304 || status == 404)) mark = upstream::UpstreamHealthCell::kHealthy;
  for (const auto& client : source.clients) client.health.mark(mark);
}

}  // namespace

bool page_walk_moves_on(const PageAnswerResult& result) {
  return result ? moves_on(nullptr, result->head.status) : moves_on(&result.error(), 0);
}
bool page_walk_moves_on(const OpenedPageResult& result) {
  return result ? moves_on(nullptr, result->head.status) : moves_on(&result.error(), 0);
}

void mark_upstream_health(const upstream::UpstreamSource& source, const PageAnswerResult& result) {
  mark_health(source, !result, result ? result->head.status : 0);
}
void mark_upstream_health(const upstream::UpstreamSource& source, const OpenedPageResult& result) {
  mark_health(source, !result, result ? result->head.status : 0);
}

asio::awaitable<PageAnswerResult> fetch_page_with_fallback(UpstreamChoice choice, std::string project,
                                                           PageValidators validators) {
  if (choice.primary == nullptr) core::invariant_failed("validated routes contain an upstream");
  const upstream::UpstreamSource* current = choice.primary;
  std::size_t next = 0;
  for (;;) {
    const std::string url_text = upstream_source_url(*current);
    PageValidators sent;
    if (validators.source && *validators.source == url_text) sent = validators;
    auto result = co_await request_upstream_page(*current, project, std::move(sent));
    mark_upstream_health(*current, result);
    if (page_walk_moves_on(result) && next < choice.fallbacks.size()) {
      DIDIZ_WARN(kSimpleClientTarget, "trying fallback", {"project", project}, {"upstream", url_text});
      current = choice.fallbacks[next++];
      continue;
    }
    if (result) {
      result->upstream = url_text;
      DIDIZ_DEBUG(kSimpleClientTarget, "upstream source answered", {"upstream", url_text},
                  {"status", static_cast<std::int64_t>(result->head.status)});
    }
    co_return result;
  }
}

}  // namespace didiz::pypi
