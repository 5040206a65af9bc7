#pragma once
// The typed codec: read a described type (core/codec/describe.hpp) from JSON
// text or from a TOML tree, and write it as JSON.
//
// JSON reading rules: exactly one document, white space around it allowed and
// anything else after it "trailing characters"; members in any order; unknown
// members skipped unless the record denies them; a member given twice
// "duplicate field `x`"; absent required members "missing field `x`" (the first
// in field order); a record may also come as an array of its values in field
// order; at most 127 levels of nested arrays and objects. Numbers are classified
// from their text: an integer is read as one only without fraction, exponent or
// the form -0, and within the 64-bit ranges; anything else is a floating-point
// number (so 1.0 or 1e3 or 18446744073709551616 in an integer field is an
// invalid type). Every error carries the line and column where reading stopped.
//
// TOML reading rules follow the same field tables with the configuration's
// texts: unit enumerations also take an inline table with one key whose value is
// an empty table or array ("wanted string or table", "wanted exactly 1 element,
// found 0 elements", ...), integers beyond 64 bits are "integer `N` as i128",
// and an error carries the byte range of the key or value at fault and the key
// path.
//
// Thread-safety: the functions are reentrant; the input must not change during
// the call.

#include <expected>
#include <string>
#include <string_view>

#include "core/codec/decode_error.hpp"
#include "core/codec/describe.hpp"
#include "core/codec/json_writer.hpp"
#include "core/codec/toml_value.hpp"
#include "core/codec/value.hpp"
#include "core/codec/detail/codec_impl.hpp"
#include "core/try.hpp"

namespace didiz::core::codec {

template <class T>
using DecodeResult = std::expected<T, DecodeError>;
using DecodeStatus = std::expected<void, DecodeError>;

namespace detail {
// Drivers, in the .cpp files: they feed the events of the input into a
// decoder whose root sink `push_root` pushes.
using PushRoot = Sink* (*)(Decoder&, void* target);
DecodeStatus run_json(std::string_view text, PushRoot push_root, void* target);
DecodeStatus run_toml(const TomlValue& value, PushRoot push_root, void* target);
DecodeStatus run_value(const Value& value, PushRoot push_root, void* target);

template <class T>
Sink* push_root(Decoder& d, void* target) {
  return Codec<T>::push(d, static_cast<T*>(target));
}
}  // namespace detail

// Reads one JSON document into a value-initialised T.
template <class T>
DecodeResult<T> read_json(std::string_view text) {
  T out{};
  DIDIZ_TRY_VOID(detail::run_json(text, &detail::push_root<T>, &out));
  return out;
}

// Reads a TOML value (usually a document's root table) into a value-initialised T.
template <class T>
DecodeResult<T> read_toml(const TomlValue& value) {
  T out{};
  DIDIZ_TRY_VOID(detail::run_toml(value, &detail::push_root<T>, &out));
  return out;
}

// Reads a generic value into a value-initialised T, by the JSON rules. Errors
// carry no position.
template <class T>
DecodeResult<T> read_value(const Value& value) {
  T out{};
  DIDIZ_TRY_VOID(detail::run_value(value, &detail::push_root<T>, &out));
  return out;
}

// Appends the JSON form of `value` to `out`.
template <class T>
void append_json(std::string& out, const T& value, WriteOptions options = {}) {
  JsonWriter w(out, options);
  Codec<T>::write(w, value);
}

// The JSON form of `value`: compact, members in declaration order, unless the
// options ask otherwise.
template <class T>
std::string write_json(const T& value, WriteOptions options = {}) {
  std::string out;
  append_json(out, value, options);
  return out;
}

}  // namespace didiz::core::codec
