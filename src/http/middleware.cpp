// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/middleware.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <limits>

#include "core/http/headers.hpp"
#include "core/http/status_phrase.hpp"
#include "driver/auth/caller.hpp"
#include "driver/client_address.hpp"
#include "driver/rate_limit/rate_limiter.hpp"
#include "http/target_normalization.hpp"
#include "identity/credentials.hpp"
#include "log/log.hpp"

namespace didiz::http {

namespace asio = boost::asio;
using core::http::Handler;
using core::http::Request;
using core::http::Response;
using driver::ProcessRouteMethodNotAllowed;
using driver::RouteDescriptor;
using driver::RouteMethod;
using driver::rate_limit::RateLimitClass;
using driver::rate_limit::RateLimitKey;

namespace {

bool method_fits(RouteMethod m, core::http::Method::Kind k) {
  using K = core::http::Method::Kind;
  switch (m) {
    case RouteMethod::kDelete: return k == K::kDelete;
    case RouteMethod::kGet: return k == K::kGet || k == K::kHead;
    case RouteMethod::kPost: return k == K::kPost;
    case RouteMethod::kPut: return k == K::kPut;
  }
  return false;
}

std::string_view strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

std::string_view request_path(const Request& r) {
  std::string_view p = r.path();
  return p.empty() ? std::string_view("/") : p;
}

asio::awaitable<void> drain(core::http::Body body) {
  for (;;) {
    core::http::Frame frame = co_await body.next_frame();
    if (!frame) co_return;
    if (!*frame) {
      DIDIZ_EVENT_IN(log::SpanContext(), log::Level::Debug, kRouterTarget,
                     "rejected request body closed before it was discarded", {"error", frame->error().message()});
      co_return;
    }
  }
}

// Watches a streamed response body for its end ("end of stream" at debug).
class EndOfStreamSource final : public core::http::FrameSource {
 public:
  EndOfStreamSource(core::http::Body inner, log::SpanContext span, std::chrono::steady_clock::time_point start)
      : inner_(std::move(inner)), span_(std::move(span)), start_(start) {}
  asio::awaitable<core::http::Frame> next() override {
    core::http::Frame frame = co_await inner_.next_frame();
    if (!frame) {
      DIDIZ_EVENT_IN(span_, log::Level::Debug, kTraceTarget, "end of stream",
                     {"stream_duration", format_latency(std::chrono::steady_clock::now() - start_)});
    }
    co_return frame;
  }
  core::http::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  core::http::Body inner_;
  log::SpanContext span_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

RouteDescriptorIndex build_route_descriptor_index(const std::vector<RouteDescriptor>& descriptors) {
  RouteDescriptorIndex index;
  for (const RouteDescriptor& d : descriptors) index[std::string(d.path)].push_back(d);
  return index;
}

bool attach_route_descriptor(const RouteDescriptorIndex& index, Request& request) {
  const auto* matched = request.extensions.get<core::http::MatchedPath>();
  if (matched == nullptr) return false;
  auto it = index.find(matched->path_template);
  if (it == index.end()) return true;
  for (const RouteDescriptor& d : it->second) {
    if (method_fits(d.method, request.method.kind())) {
      request.extensions.insert(d);
      return true;
    }
  }
  request.extensions.insert(ProcessRouteMethodNotAllowed{});
  return true;
}

std::uint64_t retry_after_secs(std::chrono::nanoseconds interval) {
  if (interval.count() <= 0) return 0;
  const auto n = static_cast<std::uint64_t>(interval.count());
  const std::uint64_t whole = n / 1'000'000'000u;
  return whole + (n % 1'000'000'000u != 0 ? 1 : 0);  // cannot overflow: whole < 2^34
}

bool ecosystem_post_is_classified(const std::vector<std::shared_ptr<const EcosystemPostClassifier>>& classifiers,
                                  const Request& request) {
  const std::string_view path = strip_slashes(request_path(request));
  for (const auto& c : classifiers) {
    if (c->classify_post(path, request)) return true;
  }
  return false;
}

void discard_rejected_body(asio::any_io_executor executor, core::http::Body body) {
  if (body.size_hint().exact_size() == std::optional<std::uint64_t>(0)) return;
  asio::co_spawn(executor, drain(std::move(body)), asio::detached);
}

asio::awaitable<Response> reject_read_only_mutation(const driver::state::AppState& state, Request request) {
  discard_rejected_body(co_await asio::this_coro::executor, std::move(request.body));
  Response r{503, {}, std::string(R"({"error":"read_only_replica","message":"this replica does not accept mutations"})")};
  r.headers.set("content-type", "application/json");
  if (const auto& retry = state.core()->read_only_retry) {
    r.headers.set("retry-after", std::to_string(retry_after_secs(*retry)));
  }
  co_return r;
}

std::string_view span_uri(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kHead = "/_/login/";
  constexpr std::string_view kTail = "/callback";
  if (path.size() >= 19 && path.starts_with(kHead) && path.ends_with(kTail)) {
    const std::string_view provider = path.substr(kHead.size(), path.size() - kHead.size() - kTail.size());
    if (!provider.empty() && provider.find('/') == std::string_view::npos) return path;
  }
  return target;
}

std::string format_latency(std::chrono::nanoseconds d) {
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string status_classification(std::uint16_t status) {
  return fmt::format("Status code: {} {}", status, core::http::reason_phrase_or_unknown(status));
}

RouterChain::RouterChain(std::shared_ptr<const driver::state::AppState> state, RouterServices services,
                         HttpDomainServices domain, RouteDescriptorIndex index, Settings settings)
    : state_(std::move(state)),
      services_(std::move(services)),
      domain_(std::move(domain)),
      index_(std::move(index)),
      settings_(settings) {
  if (!services_.body_clock) services_.body_clock = steady_body_clock();
  if (state_->core()->rate_limiter) trusted_proxies_ = state_->core()->rate_limiter->trusted_proxies();
}

asio::awaitable<Response> RouterChain::asset(Request request, const Handler& next) const {
  const bool hsts = decide_hsts(settings_.hsts, trusted_proxies_, request);
  Response r = co_await next(bound_request_body(std::move(request), services_.body_clock));
  co_return apply_security_headers(std::move(r), hsts);
}

asio::awaitable<Response> RouterChain::main(Request request, const Handler& next) const {
  const bool hsts = decide_hsts(settings_.hsts, trusted_proxies_, request);
  Response r = co_await prepare(std::move(request), next);
  co_return apply_security_headers(std::move(r), hsts);
}

asio::awaitable<Response> RouterChain::prepare(Request request, const Handler& next) const {
  request = bound_request_body(std::move(request), services_.body_clock);
  if (auto rewritten = normalized_target(request.target)) request.target = std::move(*rewritten);
  request.extensions.insert(driver::ClientAddress::from_request(trusted_proxies_, request));
  state_->core()->accepted_requests->fetch_add(1, std::memory_order_relaxed);
  request.extensions.insert(domain_);
  // The route-descriptor step.
  if (!attach_route_descriptor(index_, request)) co_return Response::text(500, "No matched path found");
  if (settings_.read_only_guard) co_return co_await guard(std::move(request), next);
  if (settings_.rate_limit) co_return co_await limit(std::move(request), next);
  co_return co_await trace(std::move(request), next);
}

asio::awaitable<Response> RouterChain::guard(Request request, const Handler& next) const {
  bool pass = false;
  if (request.extensions.get<ProcessRouteMethodNotAllowed>()) {
    pass = true;
  } else if (const auto* d = request.extensions.get<RouteDescriptor>()) {
    pass = d->replica_safe;
  } else {
    using K = core::http::Method::Kind;
    switch (request.method.kind()) {
      case K::kOptions:
      case K::kGet:
      case K::kHead: pass = true; break;
      case K::kPost: pass = ecosystem_post_is_classified(services_.post_classifiers, request); break;
      default: pass = false;
    }
  }
  if (!pass) co_return co_await reject_read_only_mutation(*state_, std::move(request));
  if (settings_.rate_limit) co_return co_await limit(std::move(request), next);
  co_return co_await trace(std::move(request), next);
}

asio::awaitable<Response> RouterChain::limit(Request request, const Handler& next) const {
  const auto& limiter = *state_->core()->rate_limiter;
  if (request.extensions.get<ProcessRouteMethodNotAllowed>()) co_return co_await trace(std::move(request), next);
  const RouteDescriptor* descriptor = request.extensions.get<RouteDescriptor>();
  if (descriptor && descriptor->rate_limit.is_exempt()) co_return co_await trace(std::move(request), next);

  std::optional<RateLimitClass> cls = descriptor ? descriptor->rate_limit.request_class() : std::nullopt;
  bool classed = cls.has_value();  // by the descriptor or a POST classifier: no route owner, no token key
  const std::string_view path = request_path(request);
  if (!cls && request.method.kind() == core::http::Method::Kind::kPost) {
    for (const auto& c : services_.post_classifiers) {
      if ((cls = c->classify_post(strip_slashes(path), request))) break;
    }
    classed = cls.has_value();
  }
  if (!cls) cls = driver::rate_limit::classify_request_path(request.method.text(), path);

  const std::optional<std::string_view> authorization = request.headers.get("authorization");
  std::optional<driver::state::AppState::PathDriver> owner;
  if (!classed && (!cls || authorization)) {
    owner = state_->driver_for_path(path);
    if (!cls) cls = owner && owner->driver ? owner->driver->classify(request.method.text(), path) : RateLimitClass::kListing;
  }

  std::optional<RateLimitKey> key;
  if (authorization && owner && owner->driver) {
    if (const auto* rd = dynamic_cast<const EcosystemRequestDriver*>(owner->driver.get())) {
      if (auto identity = rd->verified_request_identity(state_->share_core(), request)) {
        key = RateLimitKey::token(limiter.token_key_hash(*identity));
      }
    }
  }
  if (!key) {
    const auto* stored = request.extensions.get<driver::ClientAddress>();
    driver::ClientAddress address =
        stored ? *stored : driver::ClientAddress::from_request(limiter.trusted_proxies(), request);
    if (address.tag() == driver::ClientAddress::Tag::kMalformed) {
      co_return driver::rate_limit::reject_malformed_forwarded_header();
    }
    if (!address.is_address()) address = driver::ClientAddress::from_ip(asio::ip::make_address_v4("127.0.0.1"));
    key = RateLimitKey::ip(address);

    if (authorization && descriptor && descriptor->local_credentials && core::http::is_visible_ascii(*authorization)) {
      // Credentials an ecosystem recognises as its own are that ecosystem's business.
      if (!state_->credentials_match_any_index(*authorization)) {
        if (auto basic = identity::parse_basic_credentials(*authorization)) {
          // An address already over its window costs no password derivation.
          if (auto denial = limiter.check(*key, *cls)) co_return driver::rate_limit::deny_request(*denial);
          if (services_.local_credentials) {
            auto outcome = co_await services_.local_credentials->verify(std::move(basic->user), std::move(basic->password));
            if (outcome.result == LocalCredentialCheck::Result::kVerified) {
              key = RateLimitKey::user(limiter.token_key_hash(outcome.user_id));
              request.extensions.insert(LocalCredentialOutcome{std::move(outcome.user_id)});
            } else if (outcome.result == LocalCredentialCheck::Result::kNotVerified) {
              request.extensions.insert(LocalCredentialOutcome{std::nullopt});
            }
          }
        }
      }
    } else if (!authorization && request.headers.contains("cookie")) {
      // A signed-in browser session is counted against its user.
      if (auto user = driver::auth::read_session_cookie(*state_->core(), request.headers)) {
        key = RateLimitKey::user(limiter.token_key_hash(user->id));
      }
    }
  }
  if (auto denial = limiter.admit(*key, *cls)) co_return driver::rate_limit::deny_request(*denial);
  co_return co_await trace(std::move(request), next);
}

asio::awaitable<Response> RouterChain::trace(Request request, const Handler& next) const {
  const auto start = std::chrono::steady_clock::now();
  const auto* version = request.extensions.get<RequestVersion>();
  log::SpanContext span = log::open_span(log::SpanContext(), log::Level::Info, kRouterTarget, "request",
                                         {{"method", request.method.text()},
                                          {"uri", span_uri(request.target)},
                                          {"version", version ? version->text : std::string_view("HTTP/1.1")}});
  DIDIZ_EVENT_IN(span, log::Level::Debug, kTraceTarget, "started processing request");
  Response response = co_await next(std::move(request));
  const auto latency = std::chrono::steady_clock::now() - start;
  DIDIZ_EVENT_IN(span, log::Level::Info, kTraceTarget, "finished processing request",
                 {"latency", format_latency(latency)}, {"status", static_cast<std::uint64_t>(response.status)});
  if (response.status >= 500 && response.status <= 599) {
    DIDIZ_EVENT_IN(span, log::Level::Error, kTraceTarget, "response failed",
                   {"classification", status_classification(response.status)}, {"latency", format_latency(latency)});
  }
  const auto stream_start = std::chrono::steady_clock::now();
  if (response.body.kind() == core::http::ResponseBody::Kind::kStream) {
    if (log::enabled(log::Level::Debug, kTraceTarget, span)) {
      response.body = core::http::ResponseBody::stream(core::http::Body::from_source(
          std::make_unique<EndOfStreamSource>(std::move(response.body.chunks()), span, stream_start)));
    }
  } else {
    // Bytes and file ranges are handed to the front end whole.
    DIDIZ_EVENT_IN(span, log::Level::Debug, kTraceTarget, "end of stream", {"stream_duration", std::string("0 ms")});
  }
  co_return response;
}

}  // namespace didiz::http
