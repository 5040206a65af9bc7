#include "app/ecosystem_registry.hpp"

namespace didiz::app {

EcosystemRegistry compose_plugins() { return EcosystemRegistry(); }

}  // namespace didiz::app
