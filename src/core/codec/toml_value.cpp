#include "core/codec/toml_value.hpp"

#include <algorithm>
#include <limits>

namespace didiz::core::codec {

namespace {
constexpr unsigned __int128 kI128Max = (static_cast<unsigned __int128>(1) << 127) - 1;
}

TomlInteger TomlInteger::from_i64(std::int64_t v) {
  TomlInteger t;
  t.negative = v < 0;
  // Negating through unsigned arithmetic keeps INT64_MIN exact.
  t.magnitude = t.negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(v)))
                           : static_cast<unsigned __int128>(v);
  return t;
}

TomlInteger TomlInteger::from_u64(std::uint64_t v) {
  TomlInteger t;
  t.magnitude = v;
  return t;
}

std::optional<std::int64_t> TomlInteger::to_i64() const {
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
}

std::optional<std::uint64_t> TomlInteger::to_u64() const {
  if (magnitude == 0) return 0;
  if (negative || magnitude > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(magnitude);
}

bool TomlInteger::fits_i128() const { return negative ? magnitude <= kI128Max + 1 : magnitude <= kI128Max; }

std::string TomlInteger::to_string() const {
  if (magnitude == 0) return "0";
  std::string digits;
  for (unsigned __int128 m = magnitude; m != 0; m /= 10) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {
struct KeyLess {
  bool operator()(const TomlEntry& e, std::string_view k) const { return std::string_view(e.key) < k; }
};
}  // namespace

const TomlEntry* TomlTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

TomlEntry* TomlTable::find(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

TomlEntry* TomlTable::insert(TomlEntry entry) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(entry.key), KeyLess{});
  if (it != entries_.end() && it->key == entry.key) return nullptr;
  return &*entries_.insert(it, std::move(entry));
}

TomlValue TomlValue::make(TomlKind kind, ByteRange span) {
  TomlValue v;
  v.kind_ = kind;
  v.span_ = span;
  return v;
}

TomlValue TomlValue::string(std::string s, ByteRange span) {
  TomlValue v = make(TomlKind::kString, span);
  v.string_ = std::move(s);
  return v;
}

TomlValue TomlValue::integer(TomlInteger i, ByteRange span) {
  TomlValue v = make(TomlKind::kInteger, span);
  v.integer_ = i;
  return v;
}

TomlValue TomlValue::integer(std::int64_t i, ByteRange span) { return integer(TomlInteger::from_i64(i), span); }

TomlValue TomlValue::floating(double d, ByteRange span) {
  TomlValue v = make(TomlKind::kFloat, span);
  v.float_ = d;
  return v;
}

TomlValue TomlValue::boolean(bool b, ByteRange span) {
  TomlValue v = make(TomlKind::kBoolean, span);
  v.boolean_ = b;
  return v;
}

TomlValue TomlValue::datetime(TomlDateTime dt, ByteRange span) {
  TomlKind kind;
  if (dt.date && dt.time) {
    kind = dt.offset ? TomlKind::kOffsetDateTime : TomlKind::kLocalDateTime;
  } else {
    kind = dt.date ? TomlKind::kLocalDate : TomlKind::kLocalTime;
  }
  TomlValue v = make(kind, span);
  v.datetime_ = dt;
  return v;
}

TomlValue TomlValue::array(TomlArray a, ByteRange span) {
  TomlValue v = make(TomlKind::kArray, span);
  v.array_ = std::move(a);
  return v;
}

TomlValue TomlValue::table(TomlTable t, ByteRange span) {
  TomlValue v = make(TomlKind::kTable, span);
  v.table_ = std::move(t);
  return v;
}

std::string_view toml_type_name(const TomlValue& value) {
  switch (value.kind()) {
    case TomlKind::kString: return "string";
    case TomlKind::kInteger: return "integer";
    case TomlKind::kFloat: return "float";
    case TomlKind::kBoolean: return "boolean";
    case TomlKind::kArray: return "array";
    case TomlKind::kTable: return "table";
    default: return "datetime";
  }
}

}  // namespace didiz::core::codec
