#pragma once
// Emitting structured log events: the header every component includes.
//
//   DIDIZ_INFO("didiz::process", "resource shutdown completed", {"resource", name});
//   DIDIZ_EVENT(Level::Debug, "didiz_upstream::client::retry", "retrying", {"attempt", n});
//   DIDIZ_EVENT_IN(ctx, Level::Info, kTarget, "finished processing request", {"status", 200});
//   SpanContext ctx = DIDIZ_SPAN(parent, Level::Info, "didiz_http::router", "request", {"method", m});
//
// An event has a level, a target (`didiz::security`, `didiz::process`, or the
// emitting module's path such as `didiz_upstream::client::retry`), a fixed
// message and typed fields (field.hpp). The macros test the installed filter
// before they evaluate the message or the fields, so a disabled event costs an
// atomic load and a compare when its level is above everything the filter
// allows, and one directive walk otherwise; nothing is formatted or allocated.
//
// DIDIZ_EVENT and the level shorthands use this thread's current span context
// (SpanScope, synchronous code); DIDIZ_EVENT_IN and DIDIZ_SPAN take a
// SpanContext explicitly, which is how coroutines log (see span.hpp).
//
// Before a pipeline is installed, and in commands that never install one, every
// event is disabled and goes nowhere.
//
// Thread-safety: everything here may be called from any thread.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "log/field.hpp"
#include "log/level.hpp"
#include "log/span.hpp"

namespace didiz::log {

class Pipeline;

namespace detail {
// The most verbose level the installed filter can pass (0 before installation).
extern std::atomic<std::uint8_t> g_max_level;
bool enabled_slow(Level level, std::string_view target, const SpanContext& context);
}  // namespace detail

inline bool enabled(Level level, std::string_view target, const SpanContext& context) {
  return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed) &&
         detail::enabled_slow(level, target, context);
}

// Records an event through the installed pipeline. REQUIRES: enabled() said yes
// (the macros check it first).
void emit(Level level, std::string_view target, const SpanContext& context, std::string_view message,
          std::initializer_list<Field> fields);

// Opens a span under `parent` (see span.hpp); `parent` itself when the filter
// rejects the span or no pipeline is installed.
SpanContext open_span(const SpanContext& parent, Level level, std::string_view target, std::string_view name,
                      std::initializer_list<Field> fields = {});

// Makes `pipeline` the process-wide pipeline, once per process; a second call
// fails with "failed to set global default subscriber" and leaves the first.
core::Status install(std::shared_ptr<const Pipeline> pipeline);

}  // namespace didiz::log

#define DIDIZ_EVENT_IN(context, level, target, message, ...)                                          \
  do {                                                                                                \
    const ::didiz::log::SpanContext& didiz_log_ctx_ = (context);                                      \
    if (::didiz::log::enabled((level), (target), didiz_log_ctx_))                                     \
      ::didiz::log::emit((level), (target), didiz_log_ctx_, (message), {__VA_ARGS__});                \
  } while (0)

#define DIDIZ_EVENT(level, target, message, ...) \
  DIDIZ_EVENT_IN(::didiz::log::current_span(), level, target, message, __VA_ARGS__)

#define DIDIZ_TRACE(target, message, ...) DIDIZ_EVENT(::didiz::log::Level::Trace, target, message, __VA_ARGS__)
#define DIDIZ_DEBUG(target, message, ...) DIDIZ_EVENT(::didiz::log::Level::Debug, target, message, __VA_ARGS__)
#define DIDIZ_INFO(target, message, ...) DIDIZ_EVENT(::didiz::log::Level::Info, target, message, __VA_ARGS__)
#define DIDIZ_WARN(target, message, ...) DIDIZ_EVENT(::didiz::log::Level::Warn, target, message, __VA_ARGS__)
#define DIDIZ_ERROR(target, message, ...) DIDIZ_EVENT(::didiz::log::Level::Error, target, message, __VA_ARGS__)

// Fields are evaluated only when the span's level can pass at all.
#define DIDIZ_SPAN(parent, level, target, name, ...)                                                   \
  ((static_cast<std::uint8_t>(level) <= ::didiz::log::detail::g_max_level.load(std::memory_order_relaxed)) \
       ? ::didiz::log::open_span((parent), (level), (target), (name), {__VA_ARGS__})                  \
       : ::didiz::log::SpanContext(parent))
