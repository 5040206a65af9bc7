#include "app/operator/config_layer.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/text/terminal_text.hpp"

namespace didiz::app::operator_commands {
namespace {

log::LogFormat to_log(cli::LogFormat format) {
  return format == cli::LogFormat::kJson ? log::LogFormat::Json : log::LogFormat::Pretty;
}

log::LogSink to_log(cli::LogSink sink) {
  switch (sink) {
    case cli::LogSink::kStdout: return log::LogSink::Stdout;
    case cli::LogSink::kFile: return log::LogSink::File;
    case cli::LogSink::kJournald: return log::LogSink::Journald;
    case cli::LogSink::kSyslog: return log::LogSink::Syslog;
  }
  return log::LogSink::Stdout;
}

}  // namespace

config::resolve::CommandLineLayer to_command_line_layer(const cli::RuntimeArgs& runtime) {
  config::resolve::CommandLineLayer layer;
  layer.config = runtime.config;
  layer.host = runtime.host;
  layer.port = runtime.port;
  layer.data_dir = runtime.data_dir;
  layer.writer_identity = runtime.writer_identity;
  layer.node_identity = runtime.node_identity;
  layer.offline = runtime.offline;
  layer.read_only = runtime.read_only;
  layer.log_level = runtime.command_line_log_level();
  if (runtime.log_format) layer.log_format = to_log(*runtime.log_format);
  if (runtime.log_sink) layer.log_sink = to_log(*runtime.log_sink);
  layer.log_file = runtime.log_file;
  return layer;
}

core::Result<config::resolve::Resolution> resolve_for_command(const cli::RuntimeArgs& runtime,
                                                             const EcosystemRegistry& registry) {
  auto resolution = config::resolve::resolve_config(to_command_line_layer(runtime), registry.config_registrations());
  // Resolution runs before logging is set up; its warnings go to standard error.
  if (resolution) {
    for (const auto& warning : resolution->warnings) write_stderr_line("warning: " + warning);
  }
  return resolution;
}

void write_stderr_line(std::string_view text) {
  std::string line = core::text::cut_long_lines(core::text::escape_controls(text), kMaxLine);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

core::Status write_stdout(std::string_view text) {
  // Values from the file, the environment or the store reach the terminal as
  // text: their control characters are shown, not obeyed. Tabs and line feeds
  // are the outputs' own separators.
  const std::string shown = core::text::escape_controls(text, {.line_feed = true, .tab = true});
  if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() || std::fflush(stdout) != 0) {
    return core::fail(std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

}  // namespace didiz::app::operator_commands
