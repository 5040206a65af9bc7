#pragma once
// One log event as the sinks receive it: time, level, target, message, the
// event's own fields in the order they were given, and the spans around it.
//
// Thread-safety: a view into the emitting call's arguments; valid only during
// Sink::write.

#include <chrono>
#include <span>
#include <string_view>

#include "log/field.hpp"
#include "log/level.hpp"
#include "log/span.hpp"

namespace didiz::log {

struct Event {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  const SpanNode* span = nullptr;  // innermost enclosing span, or nullptr
};

}  // namespace didiz::log
