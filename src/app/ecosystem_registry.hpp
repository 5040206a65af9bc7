#pragma once
// The composition of the program's built-in ecosystem registrations. The
// registry itself lives with the index registry (index/ecosystem_registry.hpp);
// composed once per process run after the command line has decoded and lent
// to the command for its whole run.

#include "index/ecosystem_registry.hpp"

namespace didiz::app {

using index::CacheMaintenance;
using index::CachePurgeResult;
using index::EcosystemRegistry;

// Composes the registry from the program's built-in registrations; a
// collision among them is a programming fault and stops the program.
EcosystemRegistry compose_plugins();

}  // namespace didiz::app
