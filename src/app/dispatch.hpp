#pragma once
// The command dispatcher: runs the one command that a decoded command line
// selects, to its end, on the calling thread, and returns success or the error
// chain that the process entry reports. `serve` goes through it like every
// operator command. It never prints an error itself.
//
// Each command family has one runner (runners.hpp); the dispatcher only routes.

#include "app/cli/cli.hpp"
#include "app/ecosystem_registry.hpp"
#include "core/error.hpp"

namespace didiz::app {

core::Status dispatch_command(cli::Cli cli, const EcosystemRegistry& registry);

}  // namespace didiz::app
