#pragma once
// The bridge from the command line to configuration resolution: the runtime
// options become the command-line layer, and the process's registrations are
// handed over. Every operator command that resolves the configuration goes
// through resolve_for_command.
//
// Thread-safety: pure conversion; resolution reads the file and environment.

#include "app/cli/runtime_args.hpp"
#include "app/ecosystem_registry.hpp"
#include "config/resolve/resolve.hpp"
#include "core/error.hpp"

namespace didiz::app::operator_commands {

config::resolve::CommandLineLayer to_command_line_layer(const cli::RuntimeArgs& runtime);

core::Result<config::resolve::Resolution> resolve_for_command(const cli::RuntimeArgs& runtime,
                                                             const EcosystemRegistry& registry);

// Writes `text` whole to standard output and flushes it, every control
// character but tab and line feed escaped (core/text/terminal_text.hpp).
core::Status write_stdout(std::string_view text);

// The longest line written to standard error before it is cut.
inline constexpr std::size_t kMaxLine = 4096;

// Writes `text` and a line feed to standard error, controls escaped and cut
// to kMaxLine characters; a failed write is ignored.
void write_stderr_line(std::string_view text);

}  // namespace didiz::app::operator_commands
