#include "log/settings.hpp"

#include "log/text.hpp"

namespace didiz::log {
namespace {

template <class E, std::size_t N, class Name>
std::optional<E> find(const std::array<E, N>& values, std::string_view text, bool nocase, Name name) {
  for (E v : values) {
    if (nocase ? equal_ascii_nocase(name(v), text) : name(v) == text) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view format_name(LogFormat format) { return format == LogFormat::Json ? "json" : "pretty"; }

std::string_view format_help(LogFormat format) {
  return format == LogFormat::Json ? "One JSON object per line, for log aggregation" : "Human-readable, for a terminal";
}

std::string_view sink_name(LogSink sink) {
  switch (sink) {
    case LogSink::Stdout: return "stdout";
    case LogSink::File: return "file";
    case LogSink::Journald: return "journald";
    case LogSink::Syslog: return "syslog";
  }
  return "stdout";
}

std::optional<LogFormat> parse_log_format(std::string_view text) { return find(kLogFormats, text, false, format_name); }
std::optional<LogSink> parse_log_sink(std::string_view text) { return find(kLogSinks, text, false, sink_name); }
std::optional<LogFormat> parse_log_format_nocase(std::string_view text) {
  return find(kLogFormats, text, true, format_name);
}
std::optional<LogSink> parse_log_sink_nocase(std::string_view text) { return find(kLogSinks, text, true, sink_name); }

std::optional<std::string> command_line_level(const std::optional<std::string>& log_level, std::uint8_t verbose) {
  if (log_level) return log_level;
  if (verbose == 1) return std::string("debug");
  if (verbose >= 2) return std::string("trace");
  return std::nullopt;
}

}  // namespace didiz::log
