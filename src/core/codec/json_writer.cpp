#include "core/codec/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "core/codec/detail/float_digits.hpp"

namespace didiz::core::codec {

namespace {

// Escape for each byte below 0x80: 0 = as is, otherwise the letter of a named
// escape, or 'u' for \u00xx.
constexpr auto kEscape = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || kEscape[c] == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    const char e = kEscape[c];
    if (e == 'u') {
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, sizeof u);
    } else {
      out.push_back('\\');
      out.push_back(e);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string format_double(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

std::size_t append_double(std::string& out, double v) {
  const std::size_t start = out.size();
  const detail::FloatDigits fd = detail::float_digits(v);
  if (fd.negative) out.push_back('-');
  const std::string& d = fd.digits;
  const int len = static_cast<int>(d.size());
  const int kk = fd.point;
  const int k = kk - len;
  auto exponent = [&out](int e) {
    out.push_back('e');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, e);
    out.append(buf, r.ptr);
  };
  if (0 <= k && kk <= 16) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(d, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(d, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else if (len == 1) {
    out += d;
    exponent(kk - 1);
  } else {
    out.push_back(d[0]);
    out.push_back('.');
    out.append(d, 1);
    exponent(kk - 1);
  }
  return out.size() - start;
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (options_.pretty) newline_indent();
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::end_object() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (options_.pretty && any) newline_indent();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_array() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (options_.pretty && any) newline_indent();
  out_.push_back(']');
}

void JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.append(options_.pretty ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::floating(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  append_double(out_, v);
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace didiz::core::codec
