#include "core/http/method_router.hpp"

#include <fmt/format.h>

namespace didiz::core::http {

namespace {

std::size_t slot_of(Method::Kind kind) { return static_cast<std::size_t>(kind); }

// HEAD keeps the GET answer's headers and drops its body; the length it
// would have had stays announced.
Response strip_body(Response response) {
  if (!response.headers.contains("content-length")) {
    if (auto n = response.body.exact_size()) response.headers.set("content-length", std::to_string(*n));
  }
  response.body = ResponseBody();
  return response;
}

}  // namespace

boost::asio::awaitable<core::Result<std::string>> read_whole_body(Request& request) {
  const BodyLimit* limit = request.extensions.get<BodyLimit>();
  const std::optional<std::uint64_t> cap = limit ? limit->cap() : BodyLimit::unset().cap();
  co_return co_await read_capped(request.body, cap);
}

void MethodRouter::announce(std::string_view name) {
  std::string_view rest = allow_;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (rest.substr(0, comma) == name) return;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!allow_.empty()) allow_ += ',';
  allow_ += name;
}

core::Status MethodRouter::on(std::initializer_list<Method::Kind> methods, Handler handler) {
  for (Method::Kind kind : methods) {
    if (kind == Method::Kind::kExtension) return core::fail("extension methods cannot be routed", "http.route");
    if (slots_[slot_of(kind)].handler) {
      return core::fail(fmt::format("overlapping method route: a handler for {} is already registered",
                                    standard_method_name(kind)),
                        "http.route");
    }
  }
  for (Method::Kind kind : methods) {
    slots_[slot_of(kind)].handler = handler;
    announce(standard_method_name(kind));
    if (kind == Method::Kind::kGet) announce("HEAD");
  }
  return {};
}

core::Status MethodRouter::fallback(Handler handler) {
  if (fallback_.handler) return core::fail("a fallback is already registered for this route", "http.route");
  fallback_.handler = std::move(handler);
  return {};
}

void MethodRouter::set_body_limit(BodyLimit limit) {
  for (Slot& s : slots_) s.limit = limit;
  fallback_.limit = limit;
}

bool MethodRouter::has(Method::Kind kind) const {
  return kind != Method::Kind::kExtension && slots_[slot_of(kind)].handler != nullptr;
}

core::Status MethodRouter::merge(MethodRouter other) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].handler && other.slots_[i].handler) {
      return core::fail(fmt::format("overlapping method route: a handler for {} is already registered",
                                    standard_method_name(static_cast<Method::Kind>(i))),
                        "http.route");
    }
  }
  if (fallback_.handler && other.fallback_.handler) {
    return core::fail("cannot merge two method routers that both have a fallback", "http.route");
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (other.slots_[i].handler) slots_[i] = std::move(other.slots_[i]);
  }
  if (other.fallback_.handler) fallback_ = std::move(other.fallback_);
  std::string_view rest = other.allow_;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    announce(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return {};
}

boost::asio::awaitable<Response> MethodRouter::call(Request request) const {
  const Method::Kind kind = request.method.kind();
  const Slot* slot = nullptr;
  bool head_via_get = false;
  if (kind != Method::Kind::kExtension) {
    if (slots_[slot_of(kind)].handler) {
      slot = &slots_[slot_of(kind)];
    } else if (kind == Method::Kind::kHead && slots_[slot_of(Method::Kind::kGet)].handler) {
      slot = &slots_[slot_of(Method::Kind::kGet)];
      head_via_get = true;
    }
  }
  if (slot == nullptr && fallback_.handler) slot = &fallback_;
  if (slot == nullptr) {
    Response refused = Response::empty(405);
    if (!allow_.empty()) refused.headers.set("allow", allow_);
    co_return refused;
  }
  request.extensions.insert(slot->limit);
  Response response = co_await slot->handler(std::move(request));
  if (head_via_get || kind == Method::Kind::kHead) response = strip_body(std::move(response));
  co_return response;
}

}  // namespace didiz::core::http
