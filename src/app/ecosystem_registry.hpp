#pragma once
// The registry of the built-in ecosystem registrations (the Python package index
// and the container registry adapters), composed once per process run after the
// command line has decoded and lent to the command for its whole run.
//
// It holds no registrations yet: the adapters register themselves here as they
// are built. Immutable once composed; safe to read from any thread.

#include <vector>

#include "config/resolve/ecosystem.hpp"

namespace didiz::app {

class EcosystemRegistry {
 public:
  EcosystemRegistry() = default;

  // The registrations in registration order, as configuration resolution takes
  // them; the registry owns them for the whole run.
  config::resolve::Registrations registrations() const { return registrations_; }

  EcosystemRegistry(const EcosystemRegistry&) = delete;
  EcosystemRegistry& operator=(const EcosystemRegistry&) = delete;
  EcosystemRegistry(EcosystemRegistry&&) = default;
  EcosystemRegistry& operator=(EcosystemRegistry&&) = default;

 private:
  std::vector<const config::resolve::EcosystemRegistration*> registrations_;
};

// Composes the registry from the program's built-in registrations.
EcosystemRegistry compose_plugins();

}  // namespace didiz::app
