#pragma once
// Spans: named, levelled scopes with fields that enclose the events logged inside
// them (a request, a job run). An event is written with the names and fields of
// every span around it, outermost first.
//
// Design: carried with the coroutine, not the thread.
// A SpanContext is an immutable value: a shared pointer to the innermost open
// span, whose node points at its parent. Opening a span makes a new context
// (open_span in log.hpp); the parent is untouched. Coroutine code keeps its
// SpanContext as an ordinary value (a parameter, a member of the request's state,
// a capture of the awaitable chain) and passes it to the logging calls that take
// a context explicitly (DIDIZ_EVENT_IN). Because the value travels with the
// coroutine frame, it stays right whichever thread resumes the coroutine and
// whatever other coroutines that thread runs in between.
//
// The thread-local "current" context serves synchronous code only: SpanScope
// makes a context current for the lifetime of a stack frame and restores the
// previous one when it ends, and DIDIZ_EVENT reads it. A SpanScope must never be
// held across a suspension point (co_await), because the coroutine may resume on
// another thread while this thread goes on to run someone else's work under the
// wrong span. Re-enter it after each resumption instead, or pass the context.
//
// A span whose level the filter rejects is disabled: opening it returns the
// parent context unchanged, so disabled spans cost one filter check and add
// nothing to the events inside them.
//
// Thread-safety: SpanContext may be copied and read from any thread; span nodes
// never change after they are opened. SpanScope touches only its own thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "log/field.hpp"
#include "log/level.hpp"

namespace didiz::log {

struct SpanNode {
  std::string name;
  std::string target;
  Level level = Level::Info;
  std::vector<OwnedField> fields;
  std::shared_ptr<const SpanNode> parent;
};

class SpanContext {
 public:
  SpanContext() = default;
  explicit SpanContext(std::shared_ptr<const SpanNode> innermost) : innermost_(std::move(innermost)) {}

  // The innermost open span, or nullptr outside every span.
  const SpanNode* innermost() const { return innermost_.get(); }
  bool empty() const { return innermost_ == nullptr; }
  // Open spans, outermost first.
  std::vector<const SpanNode*> chain() const;

  // A context with one more span, without consulting any filter. Tests and
  // open_span use it; emitting code calls open_span, which filters.
  SpanContext child(Level level, std::string_view target, std::string_view name,
                    std::initializer_list<Field> fields) const;

 private:
  std::shared_ptr<const SpanNode> innermost_;
};

// This thread's current context (synchronous code only; see above).
const SpanContext& current_span();

// Makes `context` this thread's current context until the scope ends.
class SpanScope {
 public:
  explicit SpanScope(SpanContext context);
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

 private:
  SpanContext previous_;
};

}  // namespace didiz::log
