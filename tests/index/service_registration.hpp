#pragma once
// Test support: an activated ecosystem registry whose ecosystems register the
// given services, so a test reads the registry's views the way a running node
// fills them (through activation), not through a side door.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/ecosystem_registry.hpp"

namespace didiz::index::test_support {

using RegisteredServices = std::vector<std::pair<ServiceKind, std::shared_ptr<EcosystemService>>>;

// An ecosystem with a protocol driver of its own id that registers `services`.
struct ServicesDescriptor : EcosystemDescriptor {
  struct Driver : ProtocolDriverObject {
    explicit Driver(EcosystemId id) : id_(std::move(id)) {}
    EcosystemId id() const override { return id_; }
    EcosystemId id_;
  };
  EcosystemId id_;
  RegisteredServices services;
  EcosystemId id() const override { return id_; }
  ProtocolDriver protocol_driver() const override { return {0, std::make_shared<Driver>(id_)}; }
  void register_services(ServiceRegistrar& registrar) const override {
    for (const auto& [kind, service] : services) registrar.register_service(kind, id_, service);
  }
};

// Activates one registration per entry, in the given order of priority.
inline EcosystemRegistry activate_with_services(std::vector<std::pair<EcosystemId, RegisteredServices>> ecosystems) {
  std::vector<EcosystemRegistration> registrations;
  std::uint16_t priority = 0;
  for (auto& [id, services] : ecosystems) {
    auto descriptor = std::make_shared<ServicesDescriptor>();
    descriptor->id_ = id;
    descriptor->services = std::move(services);
    EcosystemRegistration r;
    r.descriptor = std::move(descriptor);
    r.priority = ++priority;
    registrations.push_back(std::move(r));
  }
  return EcosystemRegistry::activate(std::move(registrations)).value();
}

// One service of `kind` per ecosystem.
inline EcosystemRegistry activate_with_service(
    ServiceKind kind, std::vector<std::pair<EcosystemId, std::shared_ptr<EcosystemService>>> plugins) {
  std::vector<std::pair<EcosystemId, RegisteredServices>> ecosystems;
  for (auto& [id, service] : plugins) ecosystems.push_back({id, RegisteredServices{{kind, std::move(service)}}});
  return activate_with_services(std::move(ecosystems));
}

}  // namespace didiz::index::test_support
