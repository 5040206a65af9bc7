#include "log/span.hpp"

#include <algorithm>
#include <utility>

namespace didiz::log {
namespace {

SpanContext& thread_current() {
  thread_local SpanContext current;
  return current;
}

}  // namespace

std::vector<const SpanNode*> SpanContext::chain() const {
  std::vector<const SpanNode*> out;
  for (const SpanNode* s = innermost_.get(); s != nullptr; s = s->parent.get()) out.push_back(s);
  std::reverse(out.begin(), out.end());
  return out;
}

SpanContext SpanContext::child(Level level, std::string_view target, std::string_view name,
                               std::initializer_list<Field> fields) const {
  auto node = std::make_shared<SpanNode>();
  node->name = std::string(name);
  node->target = std::string(target);
  node->level = level;
  node->fields.reserve(fields.size());
  for (const Field& f : fields) node->fields.push_back(OwnedField{std::string(f.name), f.value.to_owned()});
  node->parent = innermost_;
  return SpanContext(std::move(node));
}

const SpanContext& current_span() { return thread_current(); }

SpanScope::SpanScope(SpanContext context) : previous_(std::exchange(thread_current(), std::move(context))) {}

SpanScope::~SpanScope() { thread_current() = std::move(previous_); }

}  // namespace didiz::log
