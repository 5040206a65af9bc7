// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/handlers/dispatch.hpp"

#include "core/invariant.hpp"
#include "http/handlers/discover.hpp"

namespace didiz::http::handlers {

namespace asio = boost::asio;
using core::http::Request;
using core::http::Response;

namespace {

std::string_view stripped_path(const Request& r) {
  std::string_view p = r.path();
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return p;
}

Response unrouted(const driver::state::AppState& state) {
  if (state.ecosystems().empty()) return Response::text(503, std::string(kNoEcosystemDriver));
  return Response::text(404, std::string(kNotFound));
}

struct Resolved {
  std::shared_ptr<driver::state::EcosystemDriver> driver;  // keeps the driver alive while it serves
  const EcosystemRequestDriver* requests = nullptr;
  std::size_t index = 0;
  std::string_view rest;
};

// The route and driver of `path`; none with the answer to give instead.
std::expected<Resolved, Response> resolve(const driver::state::AppState& state, std::string_view path) {
  const auto& core = *state.core();
  auto matched = core.index_routes.resolve(path);
  if (!matched || matched->index >= core.indexes.size()) return std::unexpected(Response::text(404, std::string(kNotFound)));
  Resolved out;
  out.index = matched->index;
  out.rest = matched->rest;
  out.driver = state.driver_for_route(core.indexes[matched->index].ecosystem);
  out.requests = dynamic_cast<const EcosystemRequestDriver*>(out.driver.get());
  if (out.requests == nullptr) return std::unexpected(unrouted(state));
  return out;
}

}  // namespace

asio::awaitable<Response> dispatch_get(std::shared_ptr<const DispatchState> s, Request r) {
  const std::string_view path = stripped_path(r);
  const auto& core = *s->state->core();
  auto matched = core.index_routes.resolve(path);
  if (!matched || matched->index >= core.indexes.size()) co_return Response::text(404, std::string(kNotFound));
  if (matched->rest == "+api" || matched->rest == "+api/") {
    co_return index_discovery_document(*s->state, s->trusted_proxies, matched->index, r, s->version);
  }
  if (matched->rest == "+search" || matched->rest == "+search/") {
    co_return not_built("index search");
  }
  auto resolved = resolve(*s->state, path);
  if (!resolved) co_return std::move(resolved.error());
  std::string rest(resolved->rest);
  co_return co_await resolved->requests->get(s->state->share_core(), std::move(rest), std::move(r));
}

asio::awaitable<Response> dispatch_post(std::shared_ptr<const DispatchState> s, Request r) {
  const std::string_view path = stripped_path(r);
  for (const auto& c : s->post_classifiers) {
    if (c->classify_post(path, r)) co_return co_await c->handle_post(s->state->share_core(), std::move(r));
  }
  auto resolved = resolve(*s->state, path);
  if (!resolved) co_return std::move(resolved.error());
  std::string rest(resolved->rest);
  co_return co_await resolved->requests->post(s->state->share_core(), std::move(rest), std::move(r));
}

asio::awaitable<Response> dispatch_put(std::shared_ptr<const DispatchState> s, Request r) {
  auto resolved = resolve(*s->state, stripped_path(r));
  if (!resolved) co_return std::move(resolved.error());
  co_return co_await resolved->requests->put(s->state->share_core(), std::move(r));
}

asio::awaitable<Response> dispatch_delete(std::shared_ptr<const DispatchState> s, Request r) {
  auto resolved = resolve(*s->state, stripped_path(r));
  if (!resolved) co_return std::move(resolved.error());
  co_return co_await resolved->requests->del(s->state->share_core(), std::move(r));
}

core::http::MethodRouter catch_all_methods(std::shared_ptr<const DispatchState> s) {
  core::http::MethodRouter get, put, del, post;
  auto invariant = [](core::Status st) {
    if (!st) core::invariant_failed("fresh method routers of the catch-all never clash");
  };
  invariant(get.get([s](Request r) { return dispatch_get(s, std::move(r)); }));
  invariant(put.put([s](Request r) { return dispatch_put(s, std::move(r)); }));
  invariant(del.del([s](Request r) { return dispatch_delete(s, std::move(r)); }));
  invariant(post.post([s](Request r) { return dispatch_post(s, std::move(r)); }));
  post.set_body_limit(core::http::BodyLimit::disabled());
  invariant(get.merge(std::move(put)));
  invariant(get.merge(std::move(del)));
  invariant(get.merge(std::move(post)));
  return get;
}

}  // namespace didiz::http::handlers
