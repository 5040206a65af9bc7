#include "log/log.hpp"

#include "log/error.hpp"
#include "log/pipeline.hpp"

namespace didiz::log {
namespace detail {
std::atomic<std::uint8_t> g_max_level{0};
}  // namespace detail

namespace {

// Set once and never replaced or freed while the process runs, so readers need
// no reference count: the pointer they load stays valid.
std::atomic<const Pipeline*> g_pipeline{nullptr};
std::atomic<bool> g_claimed{false};

std::shared_ptr<const Pipeline>& pipeline_owner() {
  // Never destroyed: threads may still log while static destructors run at exit.
  static auto* owner = new std::shared_ptr<const Pipeline>();
  return *owner;
}

}  // namespace

bool detail::enabled_slow(Level level, std::string_view target, const SpanContext& context) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p != nullptr && p->enabled(level, target, context);
}

void emit(Level level, std::string_view target, const SpanContext& context, std::string_view message,
          std::initializer_list<Field> fields) {
  if (const Pipeline* p = g_pipeline.load(std::memory_order_acquire)) {
    p->record(level, target, context, message, std::span<const Field>(fields.begin(), fields.size()));
  }
}

SpanContext open_span(const SpanContext& parent, Level level, std::string_view target, std::string_view name,
                      std::initializer_list<Field> fields) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (p == nullptr) return parent;
  return p->open_span(parent, level, target, name, fields);
}

core::Status install(std::shared_ptr<const Pipeline> pipeline) {
  if (g_claimed.exchange(true)) return std::unexpected(log_error(LogErrorKind::AlreadyInstalled));
  pipeline_owner() = std::move(pipeline);
  g_pipeline.store(pipeline_owner().get(), std::memory_order_release);
  detail::g_max_level.store(static_cast<std::uint8_t>(pipeline_owner()->filter().max_level()),
                            std::memory_order_release);
  return {};
}

}  // namespace didiz::log
