// The tree drivers: a TOML value tree, or a gathered generic Value, delivered
// to the decoder's sinks as events.

#include "core/codec/codec.hpp"
#include "core/codec/detail/replay.hpp"

namespace didiz::core::codec::detail {

Event value_event(const TomlValue& v) {
  Event e;
  e.toml = &v;
  switch (v.kind()) {
    case TomlKind::kString:
      e.kind = EventKind::kString;
      e.s = v.as_string();
      break;
    case TomlKind::kInteger: {
      const TomlInteger n = v.as_integer();
      if (auto u = n.to_u64()) {
        e.kind = EventKind::kUnsigned;
        e.u = *u;
      } else if (auto i = n.to_i64()) {
        e.kind = EventKind::kSigned;
        e.i = *i;
      } else {
        e.kind = EventKind::kBigInteger;
        e.big = v.big_integer();
      }
      break;
    }
    case TomlKind::kFloat:
      e.kind = EventKind::kFloat;
      e.f = v.as_float();
      break;
    case TomlKind::kBoolean:
      e.kind = EventKind::kBool;
      e.b = v.as_boolean();
      break;
    case TomlKind::kArray:
      e.kind = EventKind::kBeginArray;
      e.size = v.as_array().items.size();
      break;
    case TomlKind::kTable:
      e.kind = EventKind::kBeginObject;
      e.size = v.as_table().size();
      break;
    default:
      e.kind = EventKind::kDateTime;
      break;
  }
  return e;
}

namespace {

// Walks a TOML tree; on failure, `at` is the key or value at fault and `path`
// the keys leading to it.
class TomlWalker {
 public:
  explicit TomlWalker(Decoder& d) : d_(d) {}

  bool walk(const TomlValue& v) {
    at_ = v.span();
    const Event e = value_event(v);
    switch (v.kind()) {
      case TomlKind::kArray: {
        const auto& items = v.as_array().items;
        if (!d_.deliver(e)) return false;
        for (const TomlValue& item : items) {
          if (!walk(item)) return false;
        }
        at_ = v.span();
        Event end;
        end.kind = EventKind::kEndArray;
        end.toml = &v;
        return d_.deliver(end);
      }
      case TomlKind::kTable: {
        const auto& entries = v.as_table().entries();
        const std::size_t mark = d_.skip_mark();
        if (!d_.deliver(e)) return false;
        for (const TomlEntry& entry : entries) {
          if (d_.skipped_since(mark, &entry)) continue;
          path_.push_back(&entry.key);
          at_ = entry.key_span;
          Event key;
          key.kind = EventKind::kKey;
          key.s = entry.key;
          if (!d_.deliver(key) || !walk(entry.value)) return false;
          path_.pop_back();
        }
        d_.drop_skips(mark);
        at_ = v.span();
        Event end;
        end.kind = EventKind::kEndObject;
        end.toml = &v;
        return d_.deliver(end);
      }
      default:
        return d_.deliver(e);
    }
  }

  ByteRange at() const { return at_; }
  std::vector<std::string> path() const {
    std::vector<std::string> out;
    for (const std::string* k : path_) out.push_back(*k);
    return out;
  }

 private:
  Decoder& d_;
  ByteRange at_{};
  std::vector<const std::string*> path_;
};

}  // namespace

bool deliver_value(Decoder& d, const Value& v) {
  Event e;
  switch (v.kind()) {
    case Value::Kind::kNull: e.kind = EventKind::kNull; return d.deliver(e);
    case Value::Kind::kBool: e.kind = EventKind::kBool; e.b = v.as_bool(); return d.deliver(e);
    case Value::Kind::kSigned: e.kind = EventKind::kSigned; e.i = v.as_signed(); return d.deliver(e);
    case Value::Kind::kUnsigned: e.kind = EventKind::kUnsigned; e.u = v.as_unsigned(); return d.deliver(e);
    case Value::Kind::kFloat: e.kind = EventKind::kFloat; e.f = v.as_float(); return d.deliver(e);
    case Value::Kind::kString: e.kind = EventKind::kString; e.s = v.as_string(); return d.deliver(e);
    case Value::Kind::kArray: {
      e.kind = EventKind::kBeginArray;
      e.size = v.as_array().size();
      if (!d.deliver(e)) return false;
      for (const Value& x : v.as_array()) {
        if (!deliver_value(d, x)) return false;
      }
      Event end;
      end.kind = EventKind::kEndArray;
      return d.deliver(end);
    }
    case Value::Kind::kObject: {
      e.kind = EventKind::kBeginObject;
      e.size = v.as_object().size();
      if (!d.deliver(e)) return false;
      for (const auto& [k, x] : v.as_object()) {
        Event key;
        key.kind = EventKind::kKey;
        key.s = k;
        if (!d.deliver(key) || !deliver_value(d, x)) return false;
      }
      Event end;
      end.kind = EventKind::kEndObject;
      return d.deliver(end);
    }
  }
  return false;
}

DecodeStatus run_toml(const TomlValue& value, PushRoot push_root, void* target) {
  Decoder d(Dialect::kToml);
  d.set_tree_input(true);
  push_root(d, target);
  TomlWalker w(d);
  if (!w.walk(value)) {
    DecodeError err;
    err.message = d.error_message();
    err.span = w.at();
    err.key_path = w.path();
    if (const TomlEntry* entry = d.blamed()) {
      // The walker stands at the table that holds the member at fault.
      err.span = entry->value.span();
      err.key_path.push_back(entry->key);
    }
    return std::unexpected(std::move(err));
  }
  return {};
}

DecodeStatus run_value(const Value& value, PushRoot push_root, void* target) {
  Decoder d(Dialect::kJson);
  d.set_tree_input(true);
  push_root(d, target);
  if (!deliver_value(d, value)) return std::unexpected(DecodeError{d.error_message(), {}, {}, {}});
  return {};
}

}  // namespace didiz::core::codec::detail
