#include "index/ecosystem_services.hpp"

#include <utility>

namespace didiz::index {

void ServiceRegistrar::register_service(ServiceKind kind, std::string ecosystem,
                                        std::shared_ptr<EcosystemService> service) {
  ServiceMap& m = maps_[static_cast<std::size_t>(kind)];
  m.insert_or_assign(std::move(ecosystem), std::move(service));
}

void EcosystemServices::add_protocol_driver(std::shared_ptr<ProtocolDriverObject> driver) {
  const EcosystemId id = driver->id();
  for (auto& existing : protocol_drivers) {
    if (existing->id() == id) {
      existing = std::move(driver);
      return;
    }
  }
  protocol_drivers.push_back(std::move(driver));
}

}  // namespace didiz::index
