#include "core/http/router.hpp"

#include <fmt/format.h>

#include <set>

#include "core/try.hpp"

namespace didiz::core::http {

namespace {

struct ParsedSegment {
  enum class Kind { kLiteral, kCapture, kCatchAll } kind;
  std::string text;  // literal bytes or capture name
};

core::Error template_error(std::string_view tmpl, std::string_view why) {
  return core::Error(fmt::format("invalid route template `{}`: {}", tmpl, why), "http.route");
}

bool is_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

core::Result<std::vector<ParsedSegment>> parse_template(std::string_view tmpl) {
  if (tmpl.empty() || tmpl.front() != '/') return std::unexpected(template_error(tmpl, "it must begin with '/'"));
  std::vector<ParsedSegment> out;
  std::set<std::string, std::less<>> names;
  std::string_view rest = tmpl.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (!out.empty() && out.back().kind == ParsedSegment::Kind::kCatchAll) {
      return std::unexpected(template_error(tmpl, "a catch-all must be the last segment"));
    }
    if (seg.find_first_of("{}") == std::string_view::npos) {
      out.push_back({ParsedSegment::Kind::kLiteral, std::string(seg)});
    } else {
      if (seg.size() < 3 || seg.front() != '{' || seg.back() != '}') {
        return std::unexpected(template_error(tmpl, "a capture must fill its whole segment"));
      }
      std::string_view inner = seg.substr(1, seg.size() - 2);
      const bool catch_all = inner.front() == '*';
      if (catch_all) inner.remove_prefix(1);
      if (!is_name(inner)) return std::unexpected(template_error(tmpl, "a capture name must be letters, digits or '_'"));
      if (!names.emplace(inner).second) {
        return std::unexpected(template_error(tmpl, fmt::format("the capture `{}` occurs twice", inner)));
      }
      out.push_back({catch_all ? ParsedSegment::Kind::kCatchAll : ParsedSegment::Kind::kCapture, std::string(inner)});
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string_view> PathParams::get(std::string_view name) const {
  for (const auto& [k, v] : items) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

core::Status Router::route(std::string_view path_template, MethodRouter methods) {
  auto parsed = DIDIZ_TRY(parse_template(path_template));
  std::uint32_t node = 0;
  auto conflict = [&](std::string_view other) {
    return core::fail(fmt::format("route template `{}` conflicts with `{}`", path_template, other), "http.route");
  };
  auto route_at = [&](std::int32_t id) -> std::string_view { return routes_[static_cast<std::size_t>(id)].path_template; };
  std::int32_t* slot = nullptr;
  for (const ParsedSegment& seg : parsed) {
    switch (seg.kind) {
      case ParsedSegment::Kind::kLiteral: {
        auto it = nodes_[node].literals.find(seg.text);
        if (it == nodes_[node].literals.end()) {
          nodes_.emplace_back();
          it = nodes_[node].literals.emplace(seg.text, static_cast<std::uint32_t>(nodes_.size() - 1)).first;
        }
        node = it->second;
        break;
      }
      case ParsedSegment::Kind::kCapture: {
        if (nodes_[node].capture < 0) {
          nodes_.emplace_back();
          nodes_[node].capture = static_cast<std::int32_t>(nodes_.size() - 1);
          nodes_[node].capture_name = seg.text;
        } else if (nodes_[node].capture_name != seg.text) {
          return core::fail(fmt::format("route template `{}` names the capture `{}` where another route names `{}`",
                                        path_template, seg.text, nodes_[node].capture_name),
                            "http.route");
        }
        node = static_cast<std::uint32_t>(nodes_[node].capture);
        break;
      }
      case ParsedSegment::Kind::kCatchAll: {
        if (nodes_[node].catch_all >= 0 && nodes_[node].catch_all_name != seg.text) {
          return conflict(route_at(nodes_[node].catch_all));
        }
        nodes_[node].catch_all_name = seg.text;
        slot = &nodes_[node].catch_all;
        break;
      }
    }
  }
  if (slot == nullptr) slot = &nodes_[node].route;
  if (*slot >= 0) {
    Route& existing = routes_[static_cast<std::size_t>(*slot)];
    if (existing.path_template != path_template) return conflict(existing.path_template);
    auto merged = existing.methods.merge(std::move(methods));
    if (!merged) return std::unexpected(merged.error().context(fmt::format("register route `{}`", path_template)));
    return {};
  }
  *slot = static_cast<std::int32_t>(routes_.size());
  routes_.push_back(Route{std::string(path_template), std::move(methods)});
  return {};
}

core::Status Router::fallback(Handler handler) {
  if (fallback_) return core::fail("a router cannot have two fallbacks", "http.route");
  fallback_ = std::move(handler);
  return {};
}

core::Status Router::merge(Router other) {
  if (fallback_ && other.fallback_) return core::fail("cannot merge two routers that both have a fallback", "http.route");
  for (Route& r : other.routes_) DIDIZ_TRY_VOID(route(r.path_template, std::move(r.methods)));
  if (other.fallback_) fallback_ = std::move(other.fallback_);
  for (Layer& l : other.layers_) layers_.push_back(std::move(l));
  return {};
}

std::vector<std::string_view> Router::templates() const {
  std::vector<std::string_view> out;
  for (const Route& r : routes_) out.emplace_back(r.path_template);
  return out;
}

std::int32_t Router::find(std::uint32_t node_id, const std::vector<Segment>& segs, std::size_t i,
                          std::string_view path, PathParams& params) const {
  const Node& node = nodes_[node_id];
  if (i == segs.size()) return node.route;
  const Segment& seg = segs[i];
  if (auto it = node.literals.find(seg.text); it != node.literals.end()) {
    if (auto r = find(it->second, segs, i + 1, path, params); r >= 0) return r;
  }
  if (node.capture >= 0 && !seg.text.empty()) {
    params.items.emplace_back(node.capture_name, std::string(seg.text));
    if (auto r = find(static_cast<std::uint32_t>(node.capture), segs, i + 1, path, params); r >= 0) return r;
    params.items.pop_back();
  }
  if (node.catch_all >= 0) {
    std::string_view rest = path.substr(seg.offset);
    if (!rest.empty()) {
      params.items.emplace_back(node.catch_all_name, std::string(rest));
      return node.catch_all;
    }
  }
  return -1;
}

std::optional<RouteMatch> Router::match(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<Segment> segs;
  std::size_t start = 1;
  for (;;) {
    auto slash = path.find('/', start);
    segs.push_back({path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start), start});
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  PathParams params;
  const std::int32_t id = find(0, segs, 0, path, params);
  if (id < 0) return std::nullopt;
  return RouteMatch{routes_[static_cast<std::size_t>(id)].path_template, std::move(params),
                    static_cast<std::size_t>(id)};
}

boost::asio::awaitable<Response> Router::dispatch(Request request) const {
  auto matched = match(request.path());
  if (!matched) {
    if (fallback_) co_return co_await fallback_(std::move(request));
    co_return Response::empty(404);
  }
  const Route* route = &routes_[matched->route];
  request.extensions.insert(MatchedPath{std::string(matched->path_template)});
  request.extensions.insert(std::move(matched->params));
  const MethodRouter* methods = &route->methods;
  Handler next = [methods](Request r) { return methods->call(std::move(r)); };
  for (const Layer& layer : layers_) {
    next = [layer = &layer, inner = std::move(next)](Request r) { return (*layer)(std::move(r), inner); };
  }
  co_return co_await next(std::move(request));
}

}  // namespace didiz::core::http
