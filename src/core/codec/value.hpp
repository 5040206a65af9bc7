#pragma once
// A generic JSON value: null, boolean, integer (signed or unsigned 64-bit),
// double, string, array, or object with its members in input order.
//
// Records do not go through it: they are read straight from the text. It holds
// what has no fixed shape (a record's "remaining members", a free-form settings
// object) and the value an internally tagged enumeration gathers before it knows
// its variant. A Value reads from JSON with every member kept (duplicates
// included, in order) and writes back in that order.
//
// Thread-safety: plain value type.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::core::codec {

class Value;
using ValueMember = std::pair<std::string, Value>;

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kSigned, kUnsigned, kFloat, kString, kArray, kObject };

  Value() noexcept {}  // null
  static Value boolean(bool b);
  // A non-negative value is held as kUnsigned, so that equal numbers compare equal.
  static Value signed_integer(std::int64_t i);
  static Value unsigned_integer(std::uint64_t u);
  static Value floating(double f);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<ValueMember> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }

  // Accessors; REQUIRES: kind() matches.
  bool as_bool() const { return b_; }
  std::int64_t as_signed() const { return i_; }
  std::uint64_t as_unsigned() const { return u_; }
  double as_float() const { return f_; }
  const std::string& as_string() const { return s_; }
  const std::vector<Value>& as_array() const { return items_; }
  std::vector<Value>& as_array() { return items_; }
  const std::vector<ValueMember>& as_object() const { return members_; }
  std::vector<ValueMember>& as_object() { return members_; }

  // The first member with this key, or nullptr. REQUIRES: kind() == kObject.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  static Value make(Kind kind);

  Kind kind_ = Kind::kNull;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::vector<Value> items_;
  std::vector<ValueMember> members_;
};

}  // namespace didiz::core::codec
