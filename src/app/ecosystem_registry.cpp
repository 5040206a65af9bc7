#include "app/ecosystem_registry.hpp"

namespace didiz::app {

EcosystemRegistry compose_plugins() { return EcosystemRegistry(); }

const CacheMaintenance* EcosystemRegistry::cache_maintenance(std::string_view ecosystem) const {
  auto it = cache_maintenance_.find(ecosystem);
  return it == cache_maintenance_.end() ? nullptr : it->second.get();
}

void EcosystemRegistry::add_blob_reference_driver(std::string ecosystem,
                                                  std::shared_ptr<const storage::meta::BlobReferenceDriver> driver) {
  blob_reference_drivers_.insert_or_assign(std::move(ecosystem), std::move(driver));
}

void EcosystemRegistry::add_cache_maintenance(std::string ecosystem, std::shared_ptr<const CacheMaintenance> capability) {
  cache_maintenance_.insert_or_assign(std::move(ecosystem), std::move(capability));
}

}  // namespace didiz::app
