// Reading and writing of described records.

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "core/codec/decode_error.hpp"
#include "core/codec/detail/codec_impl.hpp"
#include "core/codec/detail/replay.hpp"

namespace didiz::core::codec::detail {

namespace {

class RecordSink final : public Sink {
 public:
  RecordSink(void* target, const RecordTable* table, std::string_view expecting,
             std::string_view expecting_elements)
      : target_(target),
        t_(table),
        expecting_(expecting.empty() ? std::string_view(table->expecting) : expecting),
        expecting_elements_(expecting_elements.empty() ? std::string_view(table->expecting_elements)
                                                       : expecting_elements) {}

  bool on_event(Decoder& d, const Event& e) override {
    switch (state_) {
      case State::kStart:
        if (e.kind == EventKind::kBeginObject) {
          state_ = State::kObject;
          return true;
        }
        if (e.kind == EventKind::kBeginArray && t_->rest == RecordTable::kNoRest) {
          state_ = State::kArray;
          return true;
        }
        return fail_invalid_type(d, e, expecting_);
      case State::kObject:
        if (e.kind == EventKind::kKey) return on_key(d, e.s);
        return complete(d);  // kEndObject: a sink never sees anything else here
      case State::kScalarValue:
        state_ = State::kObject;
        return t_->fields[pending_].read_scalar(d, e, target_);
      case State::kArray:
        if (e.kind == EventKind::kEndArray) return complete_positional(d);
        if (index_ < t_->fields.size()) {
          const FieldEntry& f = t_->fields[index_];
          seen_.set(index_);
          ++index_;
          if (f.read_scalar != nullptr) return f.read_scalar(d, e, target_);
          return f.push(d, target_)->on_event(d, e);
        }
        if (!d.tree_input() && !d.buffered()) return d.fail("trailing characters");
        // Tree and gathered inputs report the whole length, as they know it.
        state_ = State::kOverflow;
        [[fallthrough]];
      case State::kOverflow:
        if (e.kind == EventKind::kEndArray) {
          if (d.tree_input()) return d.fail(msg::invalid_length(index_, "fewer elements in array"));
          const std::size_t n = t_->fields.size();
          return d.fail(msg::invalid_length(index_, fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s")));
        }
        ++index_;
        return d.push<IgnoreSink>()->on_event(d, e);
    }
    return false;
  }

 private:
  enum class State : std::uint8_t { kStart, kObject, kScalarValue, kArray, kOverflow };

  bool on_key(Decoder& d, std::string_view key) {
    const auto& fields = t_->fields;
    // Stored records list their members in field order, so the search starts
    // after the last field found.
    const std::size_t n = fields.size();
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = hint_ + k < n ? hint_ + k : hint_ + k - n;
      if (fields[i].name != key || fields[i].rest) continue;
      hint_ = i + 1 < n ? i + 1 : 0;
      if (seen_.test(i)) return d.fail(msg::duplicate_field(key));
      seen_.set(i);
      if (fields[i].read_scalar != nullptr) {
        // The value's one event comes back to this sink.
        pending_ = i;
        state_ = State::kScalarValue;
        return true;
      }
      fields[i].push(d, target_);
      return true;
    }
    if (t_->rest != RecordTable::kNoRest) {
      if (rest_.kind() != Value::Kind::kObject) rest_ = Value::object();
      push_value(d, &rest_.as_object().emplace_back(std::string(key), Value()).second);
      return true;
    }
    if (t_->deny_unknown) return d.fail(msg::unknown_field(key, t_->names));
    d.push<IgnoreSink>();
    return true;
  }

  bool complete(Decoder& d) {
    const auto& fields = t_->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen_.test(i) || fields[i].rest) continue;
      switch (fields[i].presence) {
        case Presence::kRequired: return d.fail(msg::missing_field(fields[i].name));
        case Presence::kDefault: fields[i].set_default(target_); break;
        case Presence::kOptional: break;  // the target starts out empty
      }
    }
    if (t_->rest != RecordTable::kNoRest) {
      // The collected members are read into the rest field as one object.
      if (rest_.kind() != Value::Kind::kObject) rest_ = Value::object();
      fields[t_->rest].push(d, target_);
      if (!deliver_value(d, rest_)) return false;
    }
    return d.finish();
  }

  bool complete_positional(Decoder& d) {
    const auto& fields = t_->fields;
    // In the positional form an element may be left out only when its field has
    // a declared default: an optional field is absent by its null, not by a
    // shorter array, so a truncated record is refused rather than misread.
    for (std::size_t i = index_; i < fields.size(); ++i) {
      if (fields[i].presence != Presence::kDefault && !fields[i].rest) {
        return d.fail(msg::invalid_length(index_, expecting_elements_));
      }
    }
    return complete(d);
  }

  void* target_;
  const RecordTable* t_;
  std::string_view expecting_;
  std::string_view expecting_elements_;
  State state_ = State::kStart;
  std::size_t index_ = 0;
  std::size_t pending_ = 0;  // kScalarValue: the field whose value comes next
  std::size_t hint_ = 0;     // where the next key search starts
  std::bitset<128> seen_;
  Value rest_;  // members collected for the rest field
};

void write_members(JsonWriter& w, const void* record, const RecordTable& table) {
  auto one = [&](const FieldEntry& f) {
    if (f.skip != nullptr && f.skip(record)) return;
    if (!f.rest) w.key(f.name);
    f.write(w, record);
  };
  if (w.options().sort_keys) {
    for (std::uint16_t i : table.sorted) one(table.fields[i]);
  } else {
    for (const FieldEntry& f : table.fields) one(f);
  }
}

}  // namespace

Sink* push_record(Decoder& d, void* target, const RecordTable* table, std::string_view expecting,
                  std::string_view expecting_elements) {
  return d.push<RecordSink>(target, table, expecting, expecting_elements);
}

void write_record(JsonWriter& w, const void* record, const RecordTable& table) {
  w.begin_object();
  write_members(w, record, table);
  w.end_object();
}

void write_record_members(JsonWriter& w, const void* record, const RecordTable& table) {
  write_members(w, record, table);
}

RecordTable make_record_table(std::string_view name, std::string_view expecting,
                              std::span<const FieldEntry> fields, bool deny_unknown) {
  RecordTable t;
  t.name = name;
  t.expecting = expecting.empty() ? fmt::format("struct {}", name) : std::string(expecting);
  t.expecting_elements = fmt::format("{} with {} element{}", t.expecting, fields.size(),
                                     fields.size() == 1 ? "" : "s");
  t.fields = fields;
  t.deny_unknown = deny_unknown;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].rest) {
      t.rest = i;
      continue;
    }
    t.names.push_back(fields[i].name);
    t.sorted.push_back(static_cast<std::uint16_t>(i));
  }
  // The rest's members come after the fields in either order.
  std::stable_sort(t.sorted.begin(), t.sorted.end(),
                   [&](std::uint16_t a, std::uint16_t b) { return fields[a].name < fields[b].name; });
  if (t.rest != RecordTable::kNoRest) t.sorted.push_back(static_cast<std::uint16_t>(t.rest));
  return t;
}

}  // namespace didiz::core::codec::detail
