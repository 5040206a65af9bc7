#pragma once
// The runtime and logging options that most subcommands carry in their record's
// field `runtime`. They become the command-line layer of the configuration
// resolution, the last and strongest of its layers: a value given here replaces
// the file's and the environment's; the switches can only turn a setting on.
// There are no global options: these are accepted only after the name of a
// subcommand that declares them.
//
// Header-only plain value (the parser side is in runtime_options.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/value_enums.hpp"

namespace didiz::app::cli {

struct RuntimeArgs {
  std::optional<std::filesystem::path> config{};    // --config, -c: the one TOML file to read
  std::optional<std::string> host{};                // --host
  std::optional<std::uint16_t> port{};              // --port
  std::optional<std::filesystem::path> data_dir{};  // --data-dir
  std::optional<std::string> writer_identity{};     // --writer-identity
  std::optional<std::string> node_identity{};       // --node-identity
  bool offline = false;                             // --offline: true only turns it on
  bool read_only = false;                           // --read-only: true only turns it on
  std::optional<std::string> log_level{};           // --log-level: wins over verbose
  std::uint8_t verbose = 0;                         // -v count, saturating at 255
  std::optional<LogFormat> log_format{};            // --log-format
  std::optional<LogSink> log_sink{};                // --log-sink
  std::optional<std::filesystem::path> log_file{};  // --log-file

  // The level filter this record contributes: log_level when given, else "debug"
  // for one -v and "trace" for two or more, else none.
  std::optional<std::string> command_line_log_level() const {
    if (log_level) return log_level;
    if (verbose >= 2) return std::string("trace");
    if (verbose == 1) return std::string("debug");
    return std::nullopt;
  }

  bool operator==(const RuntimeArgs&) const = default;
};

}  // namespace didiz::app::cli
