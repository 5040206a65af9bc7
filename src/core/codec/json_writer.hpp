#pragma once
// The exact JSON writer.
//
// Appends to a std::string: compact (no white space between tokens) or pretty
// (two-space indentation, ": " after a key, one member or element per line,
// empty containers as {} and []). Strings escape `"` and `\` with a backslash,
// 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r, every other byte below 0x20 as
// \u00 and two lower-case hex digits, and leave everything else unchanged (`/`,
// 0x7F and non-ASCII UTF-8 included). Integers are decimal; floats use the
// shortest text that reads back to the same double (see format_double); a NaN or
// infinity is written as null, since JSON has no form for them.
//
// The writer trusts its caller for the order of calls (a key before each member
// value); it is used through the record descriptions, which keep that order.
//
// Thread-safety: one writer per thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::core::codec {

struct WriteOptions {
  bool pretty = false;     // two-space indented layout; default compact
  bool sort_keys = false;  // record members in ascending byte order of their keys
                           // instead of declaration order
};

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, WriteOptions options = {}) : out_(out), options_(options) {}

  const WriteOptions& options() const { return options_; }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void signed_integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void floating(double v);
  void string(std::string_view s);
  // Writes pre-formed JSON text as one value. REQUIRES: `json` is one valid value.
  void raw(std::string_view json);

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  WriteOptions options_;
  // One entry per open container: number of members/elements written so far.
  std::vector<std::uint32_t> counts_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal with the escapes above.
void append_json_string(std::string& out, std::string_view s);

// The shortest decimal text that reads back to `v`, in the JSON number form:
// integral values keep a ".0" ("5.0"), values from 1e-5 up to below 1e16 are
// written positionally ("0.0001", "123.25"), others with an exponent ("1e16",
// "1.5e-7", "-2.5e300"). REQUIRES: `v` is finite.
std::string format_double(double v);
// Appends format_double(v); returns the number of bytes appended.
std::size_t append_double(std::string& out, double v);

}  // namespace didiz::core::codec
