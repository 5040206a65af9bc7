#include "app/ecosystem_registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace didiz::app {

EcosystemRegistry compose_plugins() {
  // The adapters add their registrations here as they are built.
  std::vector<index::EcosystemRegistration> registrations;
  auto registry = EcosystemRegistry::create(std::move(registrations));
  if (!registry) {
    std::fprintf(stderr, "the composition root has unique plugin registrations: %s\n",
                 registry.error().debug().c_str());
    std::abort();
  }
  return std::move(*registry);
}

}  // namespace didiz::app
