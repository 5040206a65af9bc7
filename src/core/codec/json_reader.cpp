// The JSON driver: Boost.JSON's SAX parser feeding the decoder's sinks, number
// classification from the number's text, and the positions and texts of errors.

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/codec/codec.hpp"
#include "core/codec/detail/json_syntax.hpp"

namespace didiz::core::codec::detail {

namespace {

using boost::json::error_code;
using boost::json::string_view;

std::string_view sv(string_view s) { return {s.data(), s.size()}; }

// The handler stops the parser by returning false; the decoder holds the reason.
class Handler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  Handler(Decoder* d, std::string_view input) : d_(d), input_(input) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code& ec) { return emit(EventKind::kBeginArray, ec); }
  bool on_array_end(std::size_t, error_code& ec) { return emit(EventKind::kEndArray, ec); }
  bool on_object_begin(error_code& ec) { return emit(EventKind::kBeginObject, ec); }
  bool on_object_end(std::size_t, error_code& ec) { return emit(EventKind::kEndObject, ec); }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) { return emit_text(EventKind::kString, s, ec); }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) { return emit_text(EventKind::kKey, s, ec); }

  bool on_number_part(string_view s, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // The parser reports an integer only for text without fraction or exponent
  // that fits 64 bits, exactly; -0 is the one such text that reads as a float.
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    if (i == 0) return on_number(s, ec);
    text_.clear();
    Event e;
    e.kind = i < 0 ? EventKind::kSigned : EventKind::kUnsigned;
    e.i = i;
    e.u = static_cast<std::uint64_t>(i);
    last_ = e.kind;
    return check(d_->deliver(e), ec);
  }
  bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
    text_.clear();
    Event e;
    e.kind = EventKind::kUnsigned;
    e.u = u;
    last_ = e.kind;
    return check(d_->deliver(e), ec);
  }
  bool on_double(double, string_view s, error_code& ec) { return on_number(s, ec); }

  bool on_bool(bool b, error_code& ec) {
    Event e;
    e.kind = EventKind::kBool;
    e.b = b;
    last_ = e.kind;
    last_bool_ = b;
    return check(d_->deliver(e), ec);
  }
  bool on_null(error_code& ec) { return emit(EventKind::kNull, ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool check(bool ok, error_code& ec) {
    if (!ok) ec = boost::json::error::exception;
    return ok;
  }

 public:
  // The kind of the last event delivered: where the parser stands after a sink
  // refused it depends on the token.
  EventKind last_kind() const { return last_; }
  bool last_bool() const { return last_bool_; }

 private:
  bool emit(EventKind k, error_code& ec) {
    Event e;
    e.kind = k;
    last_ = k;
    return check(d_->deliver(e), ec);
  }
  bool emit_text(EventKind k, string_view last, error_code& ec) {
    Event e;
    e.kind = k;
    last_ = k;
    if (text_.empty()) {
      e.s = sv(last);
      e.in_place = written_in_place(e.s);
      return check(d_->deliver(e), ec);
    }
    text_.append(last.data(), last.size());
    e.s = text_;
    const bool ok = d_->deliver(e);
    text_.clear();
    return check(ok, ec);
  }
  bool on_number(string_view last, error_code& ec) {
    std::string_view text = sv(last);
    if (!text_.empty()) {
      text_.append(last.data(), last.size());
      text = text_;
    }
    Event e;
    last_ = EventKind::kFloat;
    if (!classify_number(text, e)) {
      text_.clear();
      d_->fail("number out of range");
      return check(false, ec);
    }
    text_.clear();
    last_ = e.kind;
    return check(d_->deliver(e), ec);
  }

  // The parser hands a string over in one piece pointing into the input only
  // when it had nothing to unescape; decoded text lives in its own buffer.
  bool written_in_place(std::string_view s) const {
    if (s.empty()) return true;  // every escape stands for at least one byte
    const char* begin = input_.data();
    const char* end = begin + input_.size();
    if (s.data() <= begin || s.data() + s.size() >= end) return false;
    return s.data()[-1] == '"' && s.data()[s.size()] == '"' && s.find('\\') == std::string_view::npos;
  }

  Decoder* d_;
  std::string_view input_;
  EventKind last_ = EventKind::kNull;
  bool last_bool_ = false;
  std::string text_;  // pieces of a string, key or number split by escapes
};

Position position_at(std::string_view text, std::size_t offset) {
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<std::uint32_t>(std::min(offset, text.size()) - line_start);
  return p;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool classify_number(std::string_view text, Event& e) {
  const bool negative = !text.empty() && text[0] == '-';
  const bool integral = text.find_first_of(".eE") == std::string_view::npos && text != "-0";
  if (integral) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        e.kind = EventKind::kSigned;
        e.i = v;
        return true;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        e.kind = EventKind::kUnsigned;
        e.u = v;
        return true;
      }
    }
    // Beyond 64 bits: read as a floating-point number.
  }
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large has no value.
    const auto epos = text.find_first_of("eE");
    if (epos == std::string_view::npos || epos + 1 >= text.size() || text[epos + 1] != '-') return false;
    v = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  e.kind = EventKind::kFloat;
  e.f = v;
  return true;
}

static DecodeStatus finish_json(std::string_view text, Decoder& d, std::size_t offset, bool syntax_error,
                         bool surrogate_error) {
  DecodeError err;
  if (d.failed()) {
    err.message = d.error_message();
    err.position = position_at(text, offset);
    return std::unexpected(std::move(err));
  }
  if (syntax_error) {
    err.message = surrogate_error ? "lone leading surrogate in hex escape" : describe_syntax_error(text, offset);
    // The column counts the byte at fault, as a reader that consumed it would.
    err.position = position_at(text, offset < text.size() ? offset + 1 : offset);
    return std::unexpected(std::move(err));
  }
  std::size_t i = offset;
  while (i < text.size() && is_json_space(text[i])) ++i;
  if (i < text.size()) {
    err.message = "trailing characters";
    err.position = position_at(text, i + 1);
    return std::unexpected(std::move(err));
  }
  if (!d.done()) {
    err.message = "EOF while parsing a value";
    err.position = position_at(text, text.size());
    return std::unexpected(std::move(err));
  }
  return {};
}

DecodeStatus run_json(std::string_view text, PushRoot push_root, void* target) {
  Decoder d(Dialect::kJson);
  push_root(d, target);
  boost::json::parse_options opt;
  // Our decoder enforces the nesting limit with its own message.
  opt.max_depth = 4 * Decoder::kMaxDepth;
  boost::json::basic_parser<Handler> p(opt, &d, text);
  error_code ec;
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (d.failed()) {
    // The position is the end of the refused token (of an opening bracket, the
    // bracket). The parser stands on the last byte of a string, key or bracket,
    // at the start of a literal, and after a number.
    std::size_t extra = 0;
    switch (p.handler().last_kind()) {
      case EventKind::kString:
      case EventKind::kKey:
      case EventKind::kBeginArray:
      case EventKind::kBeginObject:
      case EventKind::kEndArray:
      case EventKind::kEndObject:
        extra = 1;
        break;
      case EventKind::kNull:
        extra = 4;
        break;
      case EventKind::kBool:
        extra = p.handler().last_bool() ? 4 : 5;
        break;
      default:
        break;
    }
    n = std::min(n + extra, text.size());
  }
  const bool surrogate = ec == boost::json::error::illegal_leading_surrogate ||
                         ec == boost::json::error::expected_utf16_escape;
  return finish_json(text, d, n, ec && !d.failed(), surrogate);
}

}  // namespace didiz::core::codec::detail
