// The decoder's sink stack and the sinks of scalars, lists, maps, generic values
// and string forms.

#include <algorithm>
#include <tuple>

#include "core/codec/decode_error.hpp"
#include "core/codec/detail/codec_impl.hpp"

namespace didiz::core::codec {

namespace {
constexpr std::size_t kBlockSize = 4096;
}

Decoder::Decoder(Dialect dialect) : dialect_(dialect) { stack_.reserve(kMaxDepth + 8); }

Decoder::~Decoder() {
  // A failed read leaves sinks on the stack; destroy them innermost first.
  while (!stack_.empty()) {
    stack_.back().sink->~Sink();
    stack_.pop_back();
  }
}

void* Decoder::allocate(std::size_t size, std::size_t align) {
  for (;;) {
    if (block_ < blocks_.size()) {
      Block& b = blocks_[block_];
      std::size_t at = (used_ + align - 1) & ~(align - 1);
      if (at + size <= b.capacity) {
        used_ = at + size;
        return b.data.get() + at;
      }
      // Blocks past the current one are free; a too-small one is replaced.
      ++block_;
      used_ = 0;
      if (block_ < blocks_.size() && blocks_[block_].capacity < size) {
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block_), blocks_.end());
      }
      continue;
    }
    const std::size_t cap = std::max(kBlockSize, size + align);
    blocks_.push_back(Block{std::make_unique<std::byte[]>(cap), cap});
    block_ = blocks_.size() - 1;
    used_ = 0;
  }
}

bool Decoder::finish() {
  Frame f = stack_.back();
  stack_.pop_back();
  f.sink->~Sink();
  block_ = f.block;
  used_ = f.used;
  if (stack_.empty()) return true;
  return stack_.back().sink->child_done(*this);
}

bool Decoder::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(message);
  }
  return false;
}

bool Decoder::deliver(const Event& e) {
  if (e.kind == EventKind::kBeginArray || e.kind == EventKind::kBeginObject) {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  } else if (e.kind == EventKind::kEndArray || e.kind == EventKind::kEndObject) {
    --depth_;
  }
  if (stack_.empty()) return fail("trailing characters");
  return stack_.back().sink->on_event(*this, e);
}

bool IgnoreSink::on_event(Decoder& d, const Event& e) {
  switch (e.kind) {
    case EventKind::kBeginArray:
    case EventKind::kBeginObject:
      ++depth_;
      return true;
    case EventKind::kEndArray:
    case EventKind::kEndObject:
      if (--depth_ == 0) return d.finish();
      return true;
    case EventKind::kKey:
      return true;
    default:
      if (depth_ == 0) return d.finish();
      return true;
  }
}

namespace detail {

std::string describe_event(const Event& e) {
  switch (e.kind) {
    case EventKind::kNull: return "null";
    case EventKind::kBool: return msg::unexpected_bool(e.b);
    case EventKind::kSigned: return msg::unexpected_signed(e.i);
    case EventKind::kUnsigned: return msg::unexpected_unsigned(e.u);
    case EventKind::kBigInteger: return msg::unexpected_big_integer(*e.big);
    case EventKind::kFloat: return msg::unexpected_float(e.f);
    case EventKind::kString: return msg::unexpected_string(e.s);
    case EventKind::kBeginArray: return "sequence";
    case EventKind::kDateTime:
    case EventKind::kBeginObject: return "map";
    default: return "end of value";
  }
}

bool fail_invalid_type(Decoder& d, const Event& e, std::string_view expecting) {
  return d.fail(msg::invalid_type(describe_event(e), expecting));
}

namespace {

// A sink around a scalar reader, for where a sink is needed (the root, an
// optional or a variant's content).
template <class T, auto Read, class... Extra>
class ScalarSink final : public Sink {
 public:
  explicit ScalarSink(T* t, Extra... extra) : t_(t), extra_(extra...) {}
  bool on_event(Decoder& d, const Event& e) override {
    const bool ok = std::apply([&](Extra... x) { return Read(d, e, t_, x...); }, extra_);
    return ok && d.finish();
  }

 private:
  T* t_;
  std::tuple<Extra...> extra_;
};

class ValueSink final : public Sink {
 public:
  explicit ValueSink(Value* t) : t_(t) {}
  bool on_event(Decoder& d, const Event& e) override {
    if (open_) {
      switch (e.kind) {
        case EventKind::kEndArray:
        case EventKind::kEndObject:
          return d.finish();
        case EventKind::kKey:
          t_->as_object().emplace_back(std::string(e.s), Value());
          d.push<ValueSink>(&t_->as_object().back().second);
          return true;
        default: {
          Sink* s = d.push<ValueSink>(&t_->as_array().emplace_back());
          return s->on_event(d, e);
        }
      }
    }
    switch (e.kind) {
      case EventKind::kNull: *t_ = Value(); break;
      case EventKind::kBool: *t_ = Value::boolean(e.b); break;
      case EventKind::kSigned: *t_ = Value::signed_integer(e.i); break;
      case EventKind::kUnsigned: *t_ = Value::unsigned_integer(e.u); break;
      case EventKind::kFloat: *t_ = Value::floating(e.f); break;
      case EventKind::kString: *t_ = Value::string(std::string(e.s)); break;
      case EventKind::kBeginArray:
        *t_ = Value::array();
        if (e.size != kUnknownSize) t_->as_array().reserve(e.size);
        open_ = true;
        return true;
      case EventKind::kBeginObject:
        *t_ = Value::object();
        if (e.size != kUnknownSize) t_->as_object().reserve(e.size);
        open_ = true;
        return true;
      default:
        return fail_invalid_type(d, e, "a JSON value");
    }
    return d.finish();
  }
  bool child_done(Decoder&) override { return true; }

 private:
  Value* t_;
  bool open_ = false;
};

class StringFormSink final : public Sink {
 public:
  StringFormSink(void* t, const StringFormRule* rule) : t_(t), rule_(rule) {}
  bool on_event(Decoder& d, const Event& e) override {
    if (e.kind != EventKind::kString) return fail_invalid_type(d, e, rule_->expecting);
    std::string err = rule_->parse_into(t_, e.s);
    if (!err.empty()) return d.fail(std::move(err));
    return d.finish();
  }

 private:
  void* t_;
  const StringFormRule* rule_;
};

}  // namespace

bool read_integer(Decoder& d, const Event& e, void* target, const IntRule* rule) {
  const IntRule& s = *rule;
  if (e.kind == EventKind::kUnsigned) {
    if (e.u > s.max || (s.nonzero && e.u == 0)) {
      return d.fail(msg::invalid_value(msg::unexpected_unsigned(e.u), s.expecting));
    }
    s.store_unsigned(target, e.u);
    return true;
  }
  if (e.kind == EventKind::kSigned) {
    const bool in_range = e.i >= 0 ? static_cast<std::uint64_t>(e.i) <= s.max : s.is_signed && e.i >= s.min;
    if (!in_range || (s.nonzero && e.i == 0)) {
      return d.fail(msg::invalid_value(msg::unexpected_signed(e.i), s.expecting));
    }
    if (e.i >= 0) {
      s.store_unsigned(target, static_cast<std::uint64_t>(e.i));
    } else {
      s.store_signed(target, e.i);
    }
    return true;
  }
  return fail_invalid_type(d, e, s.expecting);
}

bool read_bool(Decoder& d, const Event& e, bool* target) {
  if (e.kind != EventKind::kBool) return fail_invalid_type(d, e, "a boolean");
  *target = e.b;
  return true;
}

template <class F>
static bool read_floating(Decoder& d, const Event& e, F* target, std::string_view name) {
  switch (e.kind) {
    case EventKind::kFloat: *target = static_cast<F>(e.f); return true;
    case EventKind::kSigned: *target = static_cast<F>(e.i); return true;
    case EventKind::kUnsigned: *target = static_cast<F>(e.u); return true;
    default: return fail_invalid_type(d, e, name);
  }
}

bool read_double(Decoder& d, const Event& e, double* target) { return read_floating(d, e, target, "f64"); }
bool read_float(Decoder& d, const Event& e, float* target) { return read_floating(d, e, target, "f32"); }

bool read_string(Decoder& d, const Event& e, std::string* target) {
  if (e.kind != EventKind::kString) return fail_invalid_type(d, e, "a string");
  target->assign(e.s.data(), e.s.size());
  return true;
}

bool read_path(Decoder& d, const Event& e, std::filesystem::path* target) {
  if (e.kind != EventKind::kString) return fail_invalid_type(d, e, "path string");
  // The system cuts a path at its first NUL, so "a\0b" would name "a": refused.
  if (e.s.find('\0') != std::string_view::npos) {
    return d.fail(msg::invalid_value(msg::unexpected_string(e.s), "a path string without NUL characters"));
  }
  *target = std::filesystem::path(e.s);
  return true;
}

Sink* push_integer(Decoder& d, void* target, const IntRule* rule) {
  return d.push<ScalarSink<void, read_integer, const IntRule*>>(target, rule);
}
Sink* push_bool(Decoder& d, bool* target) { return d.push<ScalarSink<bool, read_bool>>(target); }
Sink* push_double(Decoder& d, double* target) { return d.push<ScalarSink<double, read_double>>(target); }
Sink* push_float(Decoder& d, float* target) { return d.push<ScalarSink<float, read_float>>(target); }
Sink* push_string(Decoder& d, std::string* target) { return d.push<ScalarSink<std::string, read_string>>(target); }
Sink* push_path(Decoder& d, std::filesystem::path* target) {
  return d.push<ScalarSink<std::filesystem::path, read_path>>(target);
}
Sink* push_value(Decoder& d, Value* target) { return d.push<ValueSink>(target); }
Sink* push_string_form(Decoder& d, void* target, const StringFormRule* rule) {
  return d.push<StringFormSink>(target, rule);
}

void write_value(JsonWriter& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: w.null(); return;
    case Value::Kind::kBool: w.boolean(v.as_bool()); return;
    case Value::Kind::kSigned: w.signed_integer(v.as_signed()); return;
    case Value::Kind::kUnsigned: w.unsigned_integer(v.as_unsigned()); return;
    case Value::Kind::kFloat: w.floating(v.as_float()); return;
    case Value::Kind::kString: w.string(v.as_string()); return;
    case Value::Kind::kArray:
      w.begin_array();
      for (const auto& x : v.as_array()) write_value(w, x);
      w.end_array();
      return;
    case Value::Kind::kObject:
      w.begin_object();
      write_value_members(w, v);
      w.end_object();
      return;
  }
}

void write_value_members(JsonWriter& w, const Value& v) {
  if (v.kind() != Value::Kind::kObject) return;
  if (w.options().sort_keys) {
    std::vector<const ValueMember*> order;
    for (const auto& m : v.as_object()) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(),
                     [](const ValueMember* a, const ValueMember* b) { return a->first < b->first; });
    for (const ValueMember* m : order) {
      w.key(m->first);
      write_value(w, m->second);
    }
  } else {
    for (const auto& [k, x] : v.as_object()) {
      w.key(k);
      write_value(w, x);
    }
  }
}

bool SequenceSink::on_event(Decoder& d, const Event& e) {
  if (!open_) {
    if (e.kind != EventKind::kBeginArray) return fail_invalid_type(d, e, "a sequence");
    open_ = true;
    if (e.size != kUnknownSize) reserve(e.size);
    return true;
  }
  if (e.kind == EventKind::kEndArray) return d.finish();
  return read_element(d, e);
}

bool MapSinkBase::on_event(Decoder& d, const Event& e) {
  if (!open_) {
    if (e.kind != EventKind::kBeginObject) return fail_invalid_type(d, e, "a map");
    open_ = true;
    return true;
  }
  if (e.kind == EventKind::kEndObject) return d.finish();
  push_entry(d, e.s);
  return true;
}

}  // namespace detail
}  // namespace didiz::core::codec
