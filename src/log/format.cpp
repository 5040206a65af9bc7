#include "log/format.hpp"

#include <cmath>
#include <fmt/format.h>

#include "core/codec/json_writer.hpp"
#include "log/text.hpp"

namespace didiz::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

class Styler {
 public:
  Styler(std::string& out, bool on) : out_(out), on_(on) {}
  void open(std::string_view style) {
    if (on_) out_ += style;
  }
  void close() {
    if (on_) out_ += kReset;
  }

 private:
  std::string& out_;
  bool on_;
};

void append_pretty_value(std::string& out, const Value& value) {
  if (value.is_text()) {
    append_display_text(out, value.text());
  } else {
    append_plain(out, value);
  }
}

template <class F>
void append_pretty_field(std::string& out, Styler& style, const F& field) {
  style.open(kItalic);
  append_display_text(out, field.name);
  style.close();
  style.open(kDim);
  out += '=';
  style.close();
  append_pretty_value(out, field.value);
}

void append_json_value(std::string& out, const Value& value) {
  if (value.is_text()) {
    append_json_string(out, value.text());
  } else if (const double* d = std::get_if<double>(&value.storage())) {
    if (std::isfinite(*d)) {
      core::codec::append_double(out, *d);
    } else {
      out += "null";  // JSON has no form for NaN or infinity
    }
  } else {
    append_plain(out, value);
  }
}

template <class F>
void append_json_members(std::string& out, std::span<const F> fields) {
  for (const F& f : fields) {
    out += ',';
    append_json_string(out, f.name);
    out += ':';
    append_json_value(out, f.value);
  }
}

void append_json_span(std::string& out, const SpanNode& span) {
  out += "{\"name\":";
  append_json_string(out, span.name);
  append_json_members(out, std::span<const OwnedField>(span.fields));
  out += '}';
}

std::string pretty_line(const LineFormatter& f, const Event& e) {
  std::string out;
  out.reserve(160);
  Styler style(out, f.colour);
  if (f.timestamp) {
    style.open(kDim);
    append_rfc3339_micros(out, e.time);
    style.close();
    out += ' ';
  }
  style.open(level_colour(e.level));
  const std::string_view name = level_name(e.level);
  out.append(5 - name.size(), ' ');
  out += name;
  style.close();
  out += ' ';
  if (e.span != nullptr) {
    std::vector<const SpanNode*> spans;
    for (const SpanNode* s = e.span; s != nullptr; s = s->parent.get()) spans.push_back(s);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      const SpanNode& s = **it;
      style.open(kBold);
      append_display_text(out, s.name);
      if (!s.fields.empty()) out += '{';
      style.close();
      for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (i > 0) out += ' ';
        append_pretty_field(out, style, s.fields[i]);
      }
      if (!s.fields.empty()) {
        style.open(kBold);
        out += '}';
        style.close();
      }
      style.open(kDim);
      out += ':';
      style.close();
    }
    out += ' ';
  }
  style.open(kDim);
  append_display_text(out, e.target);
  out += ':';
  style.close();
  out += ' ';
  append_display_text(out, e.message);
  bool first = e.message.empty();
  for (const Field& field : e.fields) {
    if (!first) out += ' ';
    first = false;
    append_pretty_field(out, style, field);
  }
  return out;
}

std::string json_line(const Event& e) {
  std::string out;
  out.reserve(256);
  out += "{\"timestamp\":\"";
  append_rfc3339_micros(out, e.time);
  out += "\",\"level\":\"";
  out += level_name(e.level);
  out += "\",\"fields\":{\"message\":";
  append_json_string(out, e.message);
  append_json_members(out, e.fields);
  out += "},\"target\":";
  append_json_string(out, e.target);
  if (e.span != nullptr) {
    out += ",\"span\":";
    append_json_span(out, *e.span);
    std::vector<const SpanNode*> spans;
    for (const SpanNode* s = e.span; s != nullptr; s = s->parent.get()) spans.push_back(s);
    out += ",\"spans\":[";
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (it != spans.rbegin()) out += ',';
      append_json_span(out, **it);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace

std::string LineFormatter::line(const Event& event) const {
  return format == LogFormat::Json ? json_line(event) : pretty_line(*this, event);
}

// Any non-empty value asks for no colour, whatever its bytes: the convention
// looks at presence, not content.
bool colour_from_no_color(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

}  // namespace didiz::log
