#pragma once
// The value tree of a parsed TOML document.
//
// The configuration's TOML parser fills it; the codec's TOML reader walks it to
// read typed records (see core/codec/codec.hpp). It lives in the core so that the
// reader depends on nothing above the core, and so that tests can build trees by
// hand. Every key and every value carries its byte range in the source text, so
// that a reading error can point at the offending text.
//
// Integers keep their full magnitude up to 128 bits (and a sign): the
// configuration accepts values up to 18446744073709551615, and the messages for
// integers outside every 64-bit range print the exact value ("integer `N` as
// i128"). A literal beyond 128 bits is the parser's own error.
//
// Tables keep their entries sorted in ascending byte order of the keys; the
// reader relies on it (the first fault reported is the one at the key that sorts
// first). Use TomlTable::insert to keep that order.
//
// Thread-safety: a plain value type; concurrent reads of one tree are safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::core::codec {

// Half-open byte range [begin, end) in the source text.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// An integer of up to 128 bits of magnitude with a separate sign, so that every
// value from -2^127 to 2^128 - 1 is held exactly.
struct TomlInteger {
  bool negative = false;
  unsigned __int128 magnitude = 0;

  static TomlInteger from_i64(std::int64_t v);
  static TomlInteger from_u64(std::uint64_t v);

  // The value when it fits the type, else nothing.
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;
  // True when the value lies in the signed 128-bit range.
  bool fits_i128() const;
  // Decimal text with a leading minus when negative ("-0" is never produced).
  std::string to_string() const;

  friend bool operator==(const TomlInteger&, const TomlInteger&) = default;
};

struct TomlDate {
  std::int32_t year = 0;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  friend bool operator==(const TomlDate&, const TomlDate&) = default;
};

struct TomlTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const TomlTime&, const TomlTime&) = default;
};

// UTC offset of an offset date-time; `z` records whether it was written "Z".
struct TomlOffset {
  std::int16_t minutes = 0;
  bool z = false;
  friend bool operator==(const TomlOffset&, const TomlOffset&) = default;
};

// One of TOML's four date-time kinds, told apart by which parts are present:
// offset date-time (date, time, offset), local date-time (date, time), local
// date (date), local time (time).
struct TomlDateTime {
  std::optional<TomlDate> date;
  std::optional<TomlTime> time;
  std::optional<TomlOffset> offset;
  friend bool operator==(const TomlDateTime&, const TomlDateTime&) = default;
};

enum class TomlKind : std::uint8_t {
  kString,
  kInteger,
  kFloat,
  kBoolean,
  kOffsetDateTime,
  kLocalDateTime,
  kLocalDate,
  kLocalTime,
  kArray,
  kTable,
};

// How a table came to be written, so that readers can tell an inline table from
// one built by headers or dotted keys.
enum class TomlTableStyle : std::uint8_t {
  kRoot,      // the document's root table
  kHeader,    // [a] or an element of [[a]]
  kImplicit,  // created only as the parent of a header or dotted key ([a.b] creates a)
  kDotted,    // created by a dotted key (a.b = 1 creates a)
  kInline,    // { ... }
};

enum class TomlArrayStyle : std::uint8_t {
  kInline,          // [ ... ]
  kArrayOfTables,   // [[a]] headers
};

class TomlValue;
struct TomlEntry;

// Ordered table: entries in ascending byte order of their keys, no key twice.
class TomlTable {
 public:
  TomlTableStyle style = TomlTableStyle::kHeader;

  const std::vector<TomlEntry>& entries() const { return entries_; }
  std::vector<TomlEntry>& mutable_entries() { return entries_; }
  std::size_t size() const;
  bool empty() const;

  // The entry with this key, or nullptr.
  const TomlEntry* find(std::string_view key) const;
  TomlEntry* find(std::string_view key);
  // Inserts at the key's sorted place. Returns nullptr when the key already
  // exists (the caller reports its duplicate-key error), else the new entry.
  TomlEntry* insert(TomlEntry entry);

 private:
  std::vector<TomlEntry> entries_;
};

struct TomlArray {
  TomlArrayStyle style = TomlArrayStyle::kInline;
  std::vector<TomlValue> items;
};

// A value costs 32 bytes whatever its kind, so that a tree stays within a small
// multiple of its document even when the document is one long array of small
// numbers: strings, date-times, arrays, tables and integers beyond 64 bits live
// out of line.
class TomlValue {
 public:
  TomlValue();  // an empty table
  ~TomlValue();
  TomlValue(const TomlValue& other);
  TomlValue(TomlValue&& other) noexcept;
  TomlValue& operator=(const TomlValue& other);
  TomlValue& operator=(TomlValue&& other) noexcept;

  static TomlValue string(std::string s, ByteRange span = {});
  static TomlValue integer(TomlInteger i, ByteRange span = {});
  static TomlValue integer(std::int64_t i, ByteRange span = {});
  static TomlValue floating(double d, ByteRange span = {});
  static TomlValue boolean(bool b, ByteRange span = {});
  // The kind follows from which parts `dt` holds.
  static TomlValue datetime(TomlDateTime dt, ByteRange span = {});
  static TomlValue array(TomlArray a, ByteRange span = {});
  static TomlValue table(TomlTable t, ByteRange span = {});

  TomlKind kind() const { return kind_; }
  // Offsets past 4 GiB are held as 4 GiB - 1.
  ByteRange span() const { return ByteRange{begin_, end_}; }
  void set_span(ByteRange r);

  bool is_datetime() const {
    return kind_ == TomlKind::kOffsetDateTime || kind_ == TomlKind::kLocalDateTime ||
           kind_ == TomlKind::kLocalDate || kind_ == TomlKind::kLocalTime;
  }

  // Accessors; REQUIRES: kind() matches.
  const std::string& as_string() const;
  TomlInteger as_integer() const;
  // The integer when its magnitude is beyond 64 bits (held as long as the
  // value), else nullptr.
  const TomlInteger* big_integer() const;
  double as_float() const { return float_; }
  bool as_boolean() const { return flag_; }
  const TomlDateTime& as_datetime() const;
  const TomlArray& as_array() const;
  TomlArray& as_array();
  const TomlTable& as_table() const;
  TomlTable& as_table();

 private:
  struct Heavy;
  static TomlValue make(TomlKind kind, ByteRange span);

  TomlKind kind_ = TomlKind::kTable;
  bool flag_ = false;   // kBoolean: the value; kInteger: negative
  bool big_ = false;    // kInteger: the magnitude is out of line
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  union {
    double float_;
    std::uint64_t small_;  // kInteger: the magnitude when it fits 64 bits
  };
  Heavy* heavy_ = nullptr;  // owned
};

struct TomlEntry {
  std::string key;
  ByteRange key_span{};
  TomlValue value;
};

inline std::size_t TomlTable::size() const { return entries_.size(); }
inline bool TomlTable::empty() const { return entries_.empty(); }

// The TOML type name of a value as messages show it: "string", "integer",
// "float", "boolean", "datetime", "array" or "table".
std::string_view toml_type_name(const TomlValue& value);

}  // namespace didiz::core::codec
