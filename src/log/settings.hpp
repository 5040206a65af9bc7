#pragma once
// The resolved logging settings and their two value enumerations.
//
// LogSettings is what configuration resolution hands to init_logging: the
// `[log]` section laid over the built-in defaults, then the DIDIZ_LOG_*
// environment variables, then the command-line options. LogFormat and LogSink
// are shared with the configuration reader and the command line, which spell
// them the same way (exact match there; the environment matches ignoring ASCII
// case).
//
// Thread-safety: plain values and pure functions.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::log {

enum class LogFormat : std::uint8_t { Pretty, Json };
enum class LogSink : std::uint8_t { Stdout, File, Journald, Syslog };

inline constexpr std::array<LogFormat, 2> kLogFormats{LogFormat::Pretty, LogFormat::Json};
inline constexpr std::array<LogSink, 4> kLogSinks{LogSink::Stdout, LogSink::File, LogSink::Journald, LogSink::Syslog};

// "pretty", "json".
std::string_view format_name(LogFormat format);
// "Human-readable, for a terminal", "One JSON object per line, for log aggregation".
std::string_view format_help(LogFormat format);
// "stdout", "file", "journald", "syslog".
std::string_view sink_name(LogSink sink);

// Exact, case-sensitive match of the value text (configuration file, command line).
std::optional<LogFormat> parse_log_format(std::string_view text);
std::optional<LogSink> parse_log_sink(std::string_view text);
// The same ignoring ASCII letter case (environment variables).
std::optional<LogFormat> parse_log_format_nocase(std::string_view text);
std::optional<LogSink> parse_log_sink_nocase(std::string_view text);

struct LogSettings {
  // Filter directives, comma-separated (see filter.hpp). Default "info".
  std::string level = "info";
  // Output format. Default pretty.
  LogFormat format = LogFormat::Pretty;
  // Output destination. Default stdout.
  LogSink sink = LogSink::Stdout;
  // Log file path for the file sink; the daily files live beside it. Default none.
  std::optional<std::filesystem::path> file;
};

// The level that the command line contributes: `--log-level` when given, else
// "debug" for one `-v` and "trace" for two or more, else nothing (the level then
// comes from the environment, the file or the default).
std::optional<std::string> command_line_level(const std::optional<std::string>& log_level, std::uint8_t verbose);

}  // namespace didiz::log
