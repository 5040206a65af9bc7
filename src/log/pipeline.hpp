#pragma once
// A logging pipeline: the level filter, the clock that stamps events, and the one
// sink that receives what passes. init_logging builds one and installs it as the
// process-wide pipeline (log.hpp); tests build their own and call it directly.
//
// Thread-safety: immutable after construction; enabled() and record() may run on
// any number of threads at once (the sink serialises its output).

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "log/clock.hpp"
#include "log/filter.hpp"
#include "log/sink.hpp"

namespace didiz::log {

class Pipeline {
 public:
  Pipeline(Filter filter, std::unique_ptr<Sink> sink, std::shared_ptr<const Clock> clock)
      : filter_(std::move(filter)), sink_(std::move(sink)), clock_(std::move(clock)) {}

  bool enabled(Level level, std::string_view target, const SpanContext& context) const {
    return filter_.enabled(level, target, context.innermost());
  }

  // Writes the event to the sink, stamped with the clock's time. REQUIRES: the
  // caller checked enabled() (the filter is not consulted again).
  void record(Level level, std::string_view target, const SpanContext& context, std::string_view message,
              std::span<const Field> fields) const;

  // The context with a new span, or `parent` itself when the filter rejects it.
  SpanContext open_span(const SpanContext& parent, Level level, std::string_view target, std::string_view name,
                        std::initializer_list<Field> fields) const;

  const Filter& filter() const { return filter_; }

 private:
  Filter filter_;
  std::unique_ptr<Sink> sink_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace didiz::log
