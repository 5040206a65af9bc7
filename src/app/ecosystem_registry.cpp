#include "app/ecosystem_registry.hpp"

#include <string>
#include <utility>

#include "core/invariant.hpp"

namespace didiz::app {

EcosystemRegistry compose_plugins() {
  // The adapters add their registrations here as they are built.
  return compose_plugins_from({});
}

EcosystemRegistry compose_plugins_from(std::vector<index::EcosystemRegistration> registrations) {
  auto registry = EcosystemRegistry::create(std::move(registrations));
  if (!registry) {
    // The list is fixed in the program: a collision is a defect in an
    // adapter's static tables, never something an operator can cause.
    core::invariant_failed("the composition root has unique plugin registrations: " + registry.error().debug());
  }
  return std::move(*registry);
}

}  // namespace didiz::app
