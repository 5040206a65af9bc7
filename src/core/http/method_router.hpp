#pragma once
// The handlers of one path, by method.
//
// One slot per standard method plus an optional fallback. Registering GET
// fills the GET slot and announces GET and HEAD in the `allow` text; a HEAD
// request runs the HEAD handler when there is one, else the GET handler, and
// its answer keeps the GET answer's headers without the body. A method whose
// slot is empty (extension methods always) goes to the fallback given at
// registration, or to the default fallback: 405 with an empty body and an
// `allow` header holding the `allow` text ("GET,HEAD,POST").
//
// Each slot may carry a body limit, which the method router puts into the
// request's extensions before its handler runs; read_whole_body() reads under
// it (unset: 2,097,152 bytes).
//
// Registering a method twice, or merging two routers that both fill a slot or
// both have a registered fallback, fails: such clashes come from the program's
// own tables, and the caller stops start-up with the message.
//
// Thread-safety: build on one thread; afterwards call() from any thread.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/http/method.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace didiz::core::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// The cap for bodies read whole by a handler.
class BodyLimit {
 public:
  static constexpr std::uint64_t kDefaultBytes = 2'097'152;

  static BodyLimit unset() { return BodyLimit(State::kUnset, 0); }
  static BodyLimit limited(std::uint64_t bytes) { return BodyLimit(State::kLimited, bytes); }
  static BodyLimit disabled() { return BodyLimit(State::kDisabled, 0); }

  // The cap in bytes; none when disabled.
  std::optional<std::uint64_t> cap() const {
    switch (state_) {
      case State::kUnset: return kDefaultBytes;
      case State::kLimited: return bytes_;
      case State::kDisabled: return std::nullopt;
    }
    return kDefaultBytes;
  }
  friend bool operator==(const BodyLimit&, const BodyLimit&) = default;

 private:
  enum class State : std::uint8_t { kUnset, kLimited, kDisabled };
  BodyLimit(State s, std::uint64_t b) : state_(s), bytes_(b) {}
  State state_;
  std::uint64_t bytes_;
};

// Reads the request's whole body under the body limit in its extensions
// (unset when none); the length-limit error past it.
boost::asio::awaitable<core::Result<std::string>> read_whole_body(Request& request);

class MethodRouter {
 public:
  // Puts `handler` into the slot of each method; fails naming the first
  // method whose slot is taken (nothing changes then). Extension methods
  // cannot be registered.
  core::Status on(std::initializer_list<Method::Kind> methods, Handler handler);
  core::Status get(Handler h) { return on({Method::Kind::kGet}, std::move(h)); }
  core::Status post(Handler h) { return on({Method::Kind::kPost}, std::move(h)); }
  core::Status put(Handler h) { return on({Method::Kind::kPut}, std::move(h)); }
  core::Status del(Handler h) { return on({Method::Kind::kDelete}, std::move(h)); }
  // A handler for every method without a slot; fails when one is registered.
  core::Status fallback(Handler handler);
  // Sets the limit of every slot and of the fallback.
  void set_body_limit(BodyLimit limit);

  // Takes `other`'s slots and fallback; fails (changing nothing) when both
  // fill a slot or both have a registered fallback.
  core::Status merge(MethodRouter other);

  // "GET,HEAD,POST"; empty when no method is registered.
  const std::string& allow() const { return allow_; }
  bool has(Method::Kind kind) const;
  bool has_fallback() const { return fallback_.handler != nullptr; }

  boost::asio::awaitable<Response> call(Request request) const;

 private:
  struct Slot {
    Handler handler;
    BodyLimit limit = BodyLimit::unset();
  };
  void announce(std::string_view name);
  std::array<Slot, Method::kStandardCount> slots_;
  Slot fallback_;
  std::string allow_;
};

}  // namespace didiz::core::http
