#pragma once
// A compact one-line text of a TOML value tree, so that parser tests can state
// the expected tree as a string: tables as {k=v,...} in stored order, arrays as
// [..], strings quoted with escapes, date-times by their parts.

#include <charconv>
#include <cstdio>
#include <string>

#include "config/model/free_toml.hpp"
#include "core/codec/toml_value.hpp"

namespace didiz::config::toml::test_support {

// The text between double quotes; quotes and backslashes escaped, control
// characters as \xHH, so that the dump stays on one line.
inline std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out.append(buf);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

inline std::string dump(const core::codec::TomlValue& v) {
  using core::codec::TomlKind;
  std::string out;
  switch (v.kind()) {
    case TomlKind::kString: return quote(v.as_string());
    case TomlKind::kInteger: return v.as_integer().to_string();
    case TomlKind::kFloat: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_float());
      return "f:" + std::string(buf, r.ptr);
    }
    case TomlKind::kBoolean: return v.as_boolean() ? "true" : "false";
    case TomlKind::kOffsetDateTime:
    case TomlKind::kLocalDateTime:
    case TomlKind::kLocalDate:
    case TomlKind::kLocalTime:
      return "dt:" + model::datetime_text(v.as_datetime());
    case TomlKind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_array().items) {
        if (!first) out.push_back(',');
        first = false;
        out.append(dump(item));
      }
      out.push_back(']');
      return out;
    }
    case TomlKind::kTable: {
      out.push_back('{');
      bool first = true;
      for (const auto& e : v.as_table().entries()) {
        if (!first) out.push_back(',');
        first = false;
        out.append(e.key).push_back('=');
        out.append(dump(e.value));
      }
      out.push_back('}');
      return out;
    }
  }
  return out;
}

}  // namespace didiz::config::toml::test_support
