#pragma once
// Log levels and level filters.
//
// A Level is the severity of one event or span; a LevelFilter is the most verbose
// level a filter directive lets through, or Off. Both share one numbering, from
// the least verbose (Error = 1) to the most verbose (Trace = 5), so a level passes
// a filter when its number is not above the filter's.
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <string_view>

namespace didiz::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

constexpr LevelFilter as_filter(Level level) { return static_cast<LevelFilter>(static_cast<std::uint8_t>(level)); }

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// The filter named by `text` (`off`, `error`, `warn`, `info`, `debug`, `trace`,
// in any letter case), or nothing when the text names no level.
std::optional<LevelFilter> parse_level_filter(std::string_view text);

}  // namespace didiz::log
