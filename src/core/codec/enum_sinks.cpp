// Reading and writing of enumerations: unit enumerations, externally tagged and
// internally tagged data enumerations.

#include <fmt/format.h>

#include "core/codec/decode_error.hpp"
#include "core/codec/detail/codec_impl.hpp"
#include "core/codec/detail/replay.hpp"

namespace didiz::core::codec::detail {

namespace {

constexpr std::string_view kNoElement = "wanted exactly 1 element, found 0 elements";
constexpr std::string_view kManyElements = "wanted exactly 1 element, more than 1 element";

// The TOML type of the value behind an event, for "expected table, found {}".
std::string_view toml_type_of(const Event& e) {
  if (e.toml != nullptr) return toml_type_name(*e.toml);
  switch (e.kind) {
    case EventKind::kString: return "string";
    case EventKind::kSigned:
    case EventKind::kUnsigned:
    case EventKind::kBigInteger: return "integer";
    case EventKind::kFloat: return "float";
    case EventKind::kBool: return "boolean";
    case EventKind::kBeginArray: return "array";
    case EventKind::kBeginObject: return "table";
    default: return "datetime";
  }
}

// The externally tagged form shared by unit and data enumerations: "word", or an
// object with one member whose key is the word and whose value is the content
// (null for a unit variant; in TOML an empty table or array).
class ExternalEnumSink : public Sink {
 public:
  bool on_event(Decoder& d, const Event& e) override {
    const bool toml = d.dialect() == Dialect::kToml;
    switch (state_) {
      case State::kStart:
        if (e.kind == EventKind::kString) return on_word(d, e.s);
        // A gathered JSON value may name a variant by its position.
        if (e.kind == EventKind::kUnsigned && d.buffered() && !toml) return on_index(d, e.u);
        if (e.kind == EventKind::kBeginObject) {
          if (toml && e.size == 0) return d.fail(std::string(kNoElement));
          if (toml && e.size != kUnknownSize && e.size > 1) return d.fail(std::string(kManyElements));
          state_ = State::kKey;
          return true;
        }
        if (toml) return d.fail("wanted string or table");
        return fail_invalid_type(d, e, expecting());
      case State::kKey: {
        // A JSON object that is not exactly one member names no variant; the
        // element-count texts belong to TOML.
        if (e.kind == EventKind::kEndObject) return toml ? d.fail(std::string(kNoElement)) : not_one_member(d);
        std::size_t i = find(e.s);
        if (i == kNone) return d.fail(msg::unknown_variant(e.s, words()));
        if (kind(i) == AltKind::kUnit) {
          select(d, i);
          state_ = State::kUnitValue;
          return true;
        }
        state_ = State::kContent;
        select(d, i);  // pushes the content sink, which takes the next value
        return true;
      }
      case State::kUnitValue:
        state_ = State::kEnd;
        if (!toml) {
          if (e.kind == EventKind::kNull) return true;
          return fail_invalid_type(d, e, "unit variant");
        }
        if (e.kind == EventKind::kBeginObject || e.kind == EventKind::kBeginArray) {
          const bool table = e.kind == EventKind::kBeginObject;
          if (e.size != 0) return d.fail(table ? "expected empty table" : "expected empty array");
          state_ = State::kEmptyContainer;
          return true;
        }
        return d.fail(fmt::format("expected table, found {}", toml_type_of(e)));
      case State::kEmptyContainer:
        state_ = State::kEnd;
        return true;  // the closing event of the empty table or array
      case State::kContent:
        return false;  // the content sink receives these events
      case State::kEnd:
        if (e.kind == EventKind::kEndObject) return d.finish();
        return toml ? d.fail(std::string(kManyElements)) : not_one_member(d);
    }
    return false;
  }

  bool child_done(Decoder&) override {
    state_ = State::kEnd;
    return true;
  }

 protected:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  virtual std::span<const std::string_view> words() const = 0;
  virtual std::string_view expecting() const = 0;
  virtual AltKind kind(std::size_t i) const = 0;
  // Makes variant i current; pushes its content sink when it has content.
  virtual void select(Decoder& d, std::size_t i) = 0;
  // Text for a bare word naming a variant that needs content.
  virtual std::string_view content_expecting(std::size_t i) const = 0;

  std::size_t find(std::string_view word) const {
    auto w = words();
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == word) return i;
    }
    return kNone;
  }

 private:
  enum class State : std::uint8_t { kStart, kKey, kUnitValue, kEmptyContainer, kContent, kEnd };

  bool not_one_member(Decoder& d) { return d.fail(msg::invalid_type("map", expecting())); }

  bool on_word(Decoder& d, std::string_view word) {
    std::size_t i = find(word);
    if (i == kNone) return d.fail(msg::unknown_variant(word, words()));
    return take_unit(d, i);
  }
  bool on_index(Decoder& d, std::uint64_t index) {
    if (index >= words().size()) {
      return d.fail(msg::invalid_value(msg::unexpected_unsigned(index),
                                       fmt::format("variant index 0 <= i < {}", words().size())));
    }
    return take_unit(d, static_cast<std::size_t>(index));
  }
  bool take_unit(Decoder& d, std::size_t i) {
    if (kind(i) != AltKind::kUnit) {
      return d.fail(msg::invalid_type("unit variant", content_expecting(i)));
    }
    select(d, i);
    return d.finish();
  }

  State state_ = State::kStart;
};

class UnitEnumSink final : public ExternalEnumSink {
 public:
  UnitEnumSink(void* target, const EnumTable* t) : target_(target), t_(t) {}

 protected:
  std::span<const std::string_view> words() const override { return t_->words; }
  std::string_view expecting() const override { return t_->expecting; }
  AltKind kind(std::size_t) const override { return AltKind::kUnit; }
  void select(Decoder&, std::size_t i) override { t_->store(target_, i); }
  std::string_view content_expecting(std::size_t) const override { return t_->expecting; }

 private:
  void* target_;
  const EnumTable* t_;
};

class ExternalVariantSink final : public ExternalEnumSink {
 public:
  ExternalVariantSink(void* target, const VariantTable* t) : target_(target), t_(t) {}

 protected:
  std::span<const std::string_view> words() const override { return t_->words; }
  std::string_view expecting() const override { return t_->expecting; }
  AltKind kind(std::size_t i) const override { return t_->alts[i].kind; }
  void select(Decoder& d, std::size_t i) override { t_->alts[i].emplace(d, target_, *t_, i); }
  std::string_view content_expecting(std::size_t i) const override {
    return t_->alts[i].kind == AltKind::kStruct ? std::string_view(t_->alts[i].expecting)
                                                : std::string_view("newtype variant");
  }

 private:
  void* target_;
  const VariantTable* t_;
};

// Internally tagged: the tag is a member beside the variant's fields and may
// come after them. A TOML table is whole in the tree, so its tag is read there
// first and the other members stream into the chosen variant in place, each
// fault keeping its own position. Text input has to be gathered first and then
// replayed into the chosen variant without the tag.
class InternalVariantSink final : public Sink {
 public:
  InternalVariantSink(void* target, const VariantTable* t) : target_(target), t_(t) {}

  bool on_event(Decoder& d, const Event& e) override {
    if (e.kind != EventKind::kBeginObject && e.kind != EventKind::kBeginArray) {
      return fail_invalid_type(d, e, t_->expecting);
    }
    if (e.kind == EventKind::kBeginObject && e.toml != nullptr) return from_table(d, e);
    gathering_ = true;
    return push_value(d, &gathered_)->on_event(d, e);
  }

  bool child_done(Decoder& d) override {
    if (in_place_) return d.finish();  // the table's closing event has been read
    if (replaying_) return true;  // the variant's content has been read
    if (!gathering_) return true;
    gathering_ = false;
    replaying_ = true;
    d.set_buffered(true);
    const bool ok = gathered_.kind() == Value::Kind::kObject ? from_object(d) : from_array(d);
    d.set_buffered(false);
    replaying_ = false;
    if (!ok) return false;
    return d.finish();
  }

 private:
  // Chooses the variant from the event of the tag's value; returns its index or fails.
  bool choose(Decoder& d, const Event& tag, std::size_t& index) {
    if (tag.kind == EventKind::kString) {
      for (std::size_t i = 0; i < t_->words.size(); ++i) {
        if (t_->words[i] == tag.s) {
          index = i;
          return true;
        }
      }
      return d.fail(msg::unknown_variant(tag.s, t_->words));
    }
    // A position names the variant only where the description allows it, and
    // never in TOML.
    if (tag.kind == EventKind::kUnsigned && t_->tag_by_position && d.dialect() != Dialect::kToml) {
      if (tag.u < t_->words.size()) {
        index = static_cast<std::size_t>(tag.u);
        return true;
      }
      return d.fail(msg::invalid_value(msg::unexpected_unsigned(tag.u),
                                       fmt::format("variant index 0 <= i < {}", t_->words.size())));
    }
    return fail_invalid_type(d, tag, "variant identifier");
  }

  bool choose(Decoder& d, const Value& tag, std::size_t& index) {
    Event e;
    switch (tag.kind()) {
      case Value::Kind::kNull: e.kind = EventKind::kNull; break;
      case Value::Kind::kBool: e.kind = EventKind::kBool; e.b = tag.as_bool(); break;
      case Value::Kind::kSigned: e.kind = EventKind::kSigned; e.i = tag.as_signed(); break;
      case Value::Kind::kUnsigned: e.kind = EventKind::kUnsigned; e.u = tag.as_unsigned(); break;
      case Value::Kind::kFloat: e.kind = EventKind::kFloat; e.f = tag.as_float(); break;
      case Value::Kind::kString: e.kind = EventKind::kString; e.s = tag.as_string(); break;
      case Value::Kind::kArray: e.kind = EventKind::kBeginArray; break;
      case Value::Kind::kObject: e.kind = EventKind::kBeginObject; break;
    }
    return choose(d, e, index);
  }

  // The table is in the tree: `e` opens it and the walker delivers its
  // members next, passing over the tag.
  bool from_table(Decoder& d, const Event& e) {
    const TomlEntry* tag = e.toml->as_table().find(t_->tag);
    if (tag == nullptr) return d.fail(msg::missing_field(t_->tag));
    std::size_t i = 0;
    if (!choose(d, value_event(tag->value), i)) {
      d.blame(tag);
      return false;
    }
    d.skip_member(tag);
    in_place_ = true;
    Sink* content = t_->alts[i].emplace(d, target_, *t_, i);
    // A unit variant ignores the other members.
    if (content == nullptr) return d.push<IgnoreSink>()->on_event(d, e);
    Event rest = e;
    rest.size = e.size == kUnknownSize ? kUnknownSize : e.size - 1;
    return content->on_event(d, rest);
  }

  bool from_object(Decoder& d) {
    const auto& members = gathered_.as_object();
    const Value* tag = nullptr;
    for (const auto& [k, v] : members) {
      if (k != t_->tag) continue;
      if (tag != nullptr) return d.fail(msg::duplicate_field(t_->tag));
      tag = &v;
    }
    if (tag == nullptr) return d.fail(msg::missing_field(t_->tag));
    std::size_t i = 0;
    if (!choose(d, *tag, i)) return false;
    Sink* content = t_->alts[i].emplace(d, target_, *t_, i);
    if (content == nullptr) return true;  // a unit variant ignores the other members
    Event e;
    e.kind = EventKind::kBeginObject;
    e.size = members.size() - 1;
    if (!d.deliver(e)) return false;
    for (const auto& [k, v] : members) {
      if (k == t_->tag) continue;
      Event key;
      key.kind = EventKind::kKey;
      key.s = k;
      if (!d.deliver(key) || !deliver_value(d, v)) return false;
    }
    Event end;
    end.kind = EventKind::kEndObject;
    return d.deliver(end);
  }

  // The array form: the tag first, then the variant's content as a sequence.
  bool from_array(Decoder& d) {
    const auto& items = gathered_.as_array();
    if (items.empty()) return d.fail(msg::missing_field(t_->tag));
    std::size_t i = 0;
    if (!choose(d, items[0], i)) return false;
    Sink* content = t_->alts[i].emplace(d, target_, *t_, i);
    if (content == nullptr) return true;
    Event e;
    e.kind = EventKind::kBeginArray;
    e.size = items.size() - 1;
    if (!d.deliver(e)) return false;
    for (std::size_t k = 1; k < items.size(); ++k) {
      if (!deliver_value(d, items[k])) return false;
    }
    Event end;
    end.kind = EventKind::kEndArray;
    return d.deliver(end);
  }

  void* target_;
  const VariantTable* t_;
  Value gathered_;
  bool gathering_ = false;
  bool replaying_ = false;
  bool in_place_ = false;
};

}  // namespace

Sink* push_unit_enum(Decoder& d, void* target, const EnumTable* table) {
  return d.push<UnitEnumSink>(target, table);
}

Sink* push_variant(Decoder& d, void* target, const VariantTable* table) {
  if (table->tag.empty()) return d.push<ExternalVariantSink>(target, table);
  return d.push<InternalVariantSink>(target, table);
}

void write_variant(JsonWriter& w, const void* variant, const VariantTable& table) {
  const std::size_t i = table.index(variant);
  const AltEntry& a = table.alts[i];
  if (table.tag.empty()) {
    if (a.kind == AltKind::kUnit) {
      w.string(a.word);
      return;
    }
    w.begin_object();
    w.key(a.word);
    table.write_content(w, variant);
    w.end_object();
    return;
  }
  w.begin_object();
  w.key(table.tag);
  w.string(a.word);
  if (a.kind == AltKind::kStruct) {
    write_record_members(w, table.current(variant), *table.struct_table(i));
  } else if (a.kind == AltKind::kNewtype) {
    // A newtype's own members sit beside the tag, so it must write an object;
    // its members are spliced in after the tag.
    std::string inner;
    JsonWriter iw(inner, WriteOptions{false, w.options().sort_keys});
    table.write_content(iw, variant);
    if (inner.size() > 2) w.raw(std::string_view(inner).substr(1, inner.size() - 2));
  }
  w.end_object();
}

}  // namespace didiz::core::codec::detail
