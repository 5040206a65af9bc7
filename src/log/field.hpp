#pragma once
// Typed fields of log events and spans.
//
// A Value is one field value: a boolean, a signed or unsigned 64-bit integer, a
// double, or text. Text is either borrowed (a string_view, valid for the call
// that records the event) or owned; spans own their field values because they
// outlive the frame that opened them (see span.hpp).
//
// Field values are not formatted until an enabled event is written, so building
// a Field costs no allocation unless the caller hands over an owned string.
//
// Thread-safety: plain values.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace didiz::log {

class Value {
 public:
  using Storage = std::variant<bool, std::int64_t, std::uint64_t, double, std::string_view, std::string>;

  Value(bool v) : v_(v) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T v) : v_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(float v) : v_(static_cast<double>(v)) {}
  Value(const char* v) : v_(std::string_view(v)) {}
  Value(std::string_view v) : v_(v) {}
  // A named std::string is borrowed for the call; a temporary one is moved in.
  Value(const std::string& v) : v_(std::string_view(v)) {}
  Value(std::string&& v) : v_(std::move(v)) {}

  const Storage& storage() const { return v_; }
  // True for both text forms.
  bool is_text() const { return v_.index() >= 4; }
  // The text of a text value; empty for other kinds.
  std::string_view text() const;
  // The same value with any borrowed text copied.
  Value to_owned() const;

 private:
  Storage v_;
};

struct Field {
  std::string_view name;
  Value value;
};

// A field whose name is owned too: what a span keeps.
struct OwnedField {
  std::string name;
  Value value;
};

// Appends the value's plain text: true/false, decimal integers, the shortest
// decimal form that reads back as the same double, or the text unchanged.
void append_plain(std::string& out, const Value& value);
std::string plain_text(const Value& value);

}  // namespace didiz::log
