#pragma once
// The path router: templates with `{name}` and `{*rest}` segments matched
// against the request path as received.
//
// A template starts with '/'; each '/'-separated segment is a literal, a
// capture `{name}` (one non-empty segment) or, as the last segment only, a
// catch-all `{*name}` (the non-empty rest of the path). Matching compares the
// still-encoded bytes of the path: nothing is decoded first, so "/+%74okens"
// does not match "/+tokens", and captures are handed over still encoded. At
// each segment a literal wins over a capture, which wins over a catch-all;
// when the better choice leads nowhere, the next one is tried.
//
// The router stores the matched template (MatchedPath) and the captures
// (PathParams) in the request's extensions before its route layers run, so a
// per-route layer knows which route it is serving. A path that matches no
// route goes to the fallback, or answers 404 with an empty body.
//
// Building fails, and the caller stops start-up with the message, on a bad
// template, two templates of the same shape with other capture names, a
// method registered twice at one path, or two fallbacks.
//
// Thread-safety: build on one thread; afterwards dispatch() from any thread.
// A Router is a copyable value; dispatch() needs it alive until it completes.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http/method_router.hpp"

namespace didiz::core::http {

// The template of the route that serves a request (request extension).
struct MatchedPath {
  std::string path_template;
};

// The captures of the matched template, still percent-encoded (request extension).
struct PathParams {
  std::vector<std::pair<std::string, std::string>> items;
  std::optional<std::string_view> get(std::string_view name) const;
};

// A layer around every route of a router: it may answer itself or call `next`.
using Layer = std::function<boost::asio::awaitable<Response>(Request, Handler next)>;

struct RouteMatch {
  std::string_view path_template;
  PathParams params;
  std::size_t route = 0;  // registration index
};

class Router {
 public:
  // Serves `path_template` with `methods`; a template registered before has
  // its method routers merged (a method in both fails).
  core::Status route(std::string_view path_template, MethodRouter methods);
  // The handler for paths no route matches; fails when one is set.
  core::Status fallback(Handler handler);
  // Adds every route of `other` (merging method routers at equal templates)
  // and its fallback; fails when both have a fallback. On failure this router
  // may hold part of `other`: the caller stops start-up anyway.
  core::Status merge(Router other);
  // Wraps every route (not the fallback) in `layer`, outside earlier layers.
  void route_layer(Layer layer) { layers_.push_back(std::move(layer)); }

  bool has_fallback() const { return fallback_ != nullptr; }
  std::size_t route_count() const { return routes_.size(); }
  // Templates in registration order.
  std::vector<std::string_view> templates() const;

  std::optional<RouteMatch> match(std::string_view path) const;
  boost::asio::awaitable<Response> dispatch(Request request) const;

 private:
  struct Node {
    std::map<std::string, std::uint32_t, std::less<>> literals;  // segment -> node
    std::int32_t capture = -1;                                    // node
    std::string capture_name;
    std::int32_t catch_all = -1;  // route
    std::string catch_all_name;
    std::int32_t route = -1;
  };
  struct Route {
    std::string path_template;
    MethodRouter methods;
  };
  struct Segment {
    std::string_view text;
    std::size_t offset;  // in the path
  };
  std::int32_t find(std::uint32_t node, const std::vector<Segment>& segs, std::size_t i, std::string_view path,
                    PathParams& params) const;

  std::vector<Node> nodes_{Node{}};
  std::vector<Route> routes_;
  Handler fallback_;
  std::vector<Layer> layers_;
};

}  // namespace didiz::core::http
