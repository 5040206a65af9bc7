#include "log/pipeline.hpp"

namespace didiz::log {

void Pipeline::record(Level level, std::string_view target, const SpanContext& context, std::string_view message,
                      std::span<const Field> fields) const {
  const Event event{.time = clock_->now(),
                    .level = level,
                    .target = target,
                    .message = message,
                    .fields = fields,
                    .span = context.innermost()};
  sink_->write(event);
}

SpanContext Pipeline::open_span(const SpanContext& parent, Level level, std::string_view target,
                                std::string_view name, std::initializer_list<Field> fields) const {
  if (!filter_.span_enabled(level, target, name, std::span<const Field>(fields.begin(), fields.size()),
                            parent.innermost())) {
    return parent;
  }
  return parent.child(level, target, name, fields);
}

}  // namespace didiz::log
