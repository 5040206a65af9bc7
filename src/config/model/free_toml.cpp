#include "config/model/free_toml.hpp"

#include <cstdio>

namespace didiz::config::model {
namespace {

using core::codec::Decoder;
using core::codec::Event;
using core::codec::EventKind;
using core::codec::TomlKind;
using core::codec::TomlValue;

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Copies the table at its first event, then follows the events of its content
// only to check the integers, so that a fault is reported where it stands.
class FreeTableSink final : public core::codec::Sink {
 public:
  FreeTableSink(core::codec::TomlTable* target, std::string_view expecting)
      : target_(target), expecting_(expecting) {}

  bool on_event(Decoder& d, const Event& e) override {
    if (depth_ == 0) {
      if (e.kind != EventKind::kBeginObject || e.toml == nullptr ||
          e.toml->kind() != TomlKind::kTable) {
        return core::codec::detail::fail_invalid_type(d, e, expecting_);
      }
      *target_ = e.toml->as_table();
    }
    switch (e.kind) {
      case EventKind::kBeginArray:
      case EventKind::kBeginObject:
        ++depth_;
        break;
      case EventKind::kEndArray:
      case EventKind::kEndObject:
        --depth_;
        break;
      case EventKind::kUnsigned:
        if (e.u > kI64Max) return d.fail(std::string(kU64TooLarge));
        break;
      case EventKind::kBigInteger:
        return d.fail(core::codec::msg::invalid_type(core::codec::msg::unexpected_big_integer(*e.big), kAnyValue));
      default:
        break;
    }
    if (depth_ == 0) return d.finish();
    return true;
  }

 private:
  core::codec::TomlTable* target_;
  std::string_view expecting_;
  int depth_ = 0;
};

}  // namespace

std::string datetime_text(const core::codec::TomlDateTime& dt) {
  std::string out;
  char buf[64];
  if (dt.date) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(dt.date->year),
                  static_cast<unsigned>(dt.date->month), static_cast<unsigned>(dt.date->day));
    out.append(buf);
  }
  if (dt.date && dt.time) out.push_back('T');
  if (dt.time) {
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(dt.time->hour),
                  static_cast<unsigned>(dt.time->minute), static_cast<unsigned>(dt.time->second));
    out.append(buf);
    if (dt.time->nanosecond != 0) {
      std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(dt.time->nanosecond));
      out.append(buf);
    }
  }
  if (dt.offset) {
    if (dt.offset->z || dt.offset->minutes == 0) {
      out.push_back('Z');
    } else {
      const int m = dt.offset->minutes;
      const int a = m < 0 ? -m : m;
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", m < 0 ? '-' : '+', a / 60, a % 60);
      out.append(buf);
    }
  }
  return out;
}

std::string check_signed_integers(const TomlValue& value, std::string_view expecting) {
  switch (value.kind()) {
    case TomlKind::kInteger: {
      const auto& i = value.as_integer();
      if (i.to_i64()) return {};
      if (i.to_u64()) return std::string(kU64TooLarge);
      return core::codec::msg::invalid_type(core::codec::msg::unexpected_big_integer(i), expecting);
    }
    case TomlKind::kArray:
      for (const auto& item : value.as_array().items) {
        if (auto m = check_signed_integers(item, expecting); !m.empty()) return m;
      }
      return {};
    case TomlKind::kTable:
      for (const auto& entry : value.as_table().entries()) {
        if (auto m = check_signed_integers(entry.value, expecting); !m.empty()) return m;
      }
      return {};
    default:
      return {};
  }
}

core::codec::Sink* push_free_table(Decoder& d, core::codec::TomlTable* target, std::string_view expecting) {
  return d.push<FreeTableSink>(target, expecting);
}

void write_free_toml(core::codec::JsonWriter& w, const TomlValue& value) {
  switch (value.kind()) {
    case TomlKind::kString: w.string(value.as_string()); return;
    case TomlKind::kInteger: {
      const auto& i = value.as_integer();
      if (auto s = i.to_i64()) {
        w.signed_integer(*s);
      } else if (auto u = i.to_u64()) {
        w.unsigned_integer(*u);
      } else {
        w.string(i.to_string());
      }
      return;
    }
    case TomlKind::kFloat: w.floating(value.as_float()); return;
    case TomlKind::kBoolean: w.boolean(value.as_boolean()); return;
    case TomlKind::kOffsetDateTime:
    case TomlKind::kLocalDateTime:
    case TomlKind::kLocalDate:
    case TomlKind::kLocalTime: w.string(datetime_text(value.as_datetime())); return;
    case TomlKind::kArray:
      w.begin_array();
      for (const auto& item : value.as_array().items) write_free_toml(w, item);
      w.end_array();
      return;
    case TomlKind::kTable:
      w.begin_object();
      for (const auto& entry : value.as_table().entries()) {
        w.key(entry.key);
        write_free_toml(w, entry.value);
      }
      w.end_object();
      return;
  }
}

}  // namespace didiz::config::model

namespace didiz::core::codec {

namespace {
void write_table(JsonWriter& w, const TomlTable& table) {
  w.begin_object();
  for (const auto& entry : table.entries()) {
    w.key(entry.key);
    config::model::write_free_toml(w, entry.value);
  }
  w.end_object();
}
}  // namespace

Sink* Codec<config::model::TomlMap>::push(Decoder& d, config::model::TomlMap* t) {
  return config::model::push_free_table(d, &t->table, "a map");
}
void Codec<config::model::TomlMap>::write(JsonWriter& w, const config::model::TomlMap& v) {
  write_table(w, v.table);
}

Sink* Codec<config::model::RawPrefetchConfig>::push(Decoder& d, config::model::RawPrefetchConfig* t) {
  return config::model::push_free_table(d, &t->table, "struct RawPrefetchConfig");
}
void Codec<config::model::RawPrefetchConfig>::write(JsonWriter& w, const config::model::RawPrefetchConfig& v) {
  write_table(w, v.table);
}

}  // namespace didiz::core::codec
