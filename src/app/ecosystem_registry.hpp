#pragma once
// The composition of the program's built-in ecosystem registrations. The
// registry itself lives with the index registry (index/ecosystem_registry.hpp);
// composed once per process run after the command line has decoded and lent
// to the command for its whole run.

#include <vector>

#include "index/ecosystem_registry.hpp"

namespace didiz::app {

using index::CacheMaintenance;
using index::CachePurgeResult;
using index::EcosystemRegistry;

// Composes the registry from the program's built-in registrations; a
// collision among them is a programming fault and stops the program.
EcosystemRegistry compose_plugins();

// Composes the registry from `registrations` (checked in list order: per
// registration its id, priority, owned auth keys and absolute prefixes, then
// every operator job command name). A collision stops the process with
// "invariant failed: the composition root has unique plugin registrations: "
// and the debug form of the registry error; nothing partial is returned.
EcosystemRegistry compose_plugins_from(std::vector<index::EcosystemRegistration> registrations);

}  // namespace didiz::app
