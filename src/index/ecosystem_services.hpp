#pragma once
// The per-ecosystem service tables of the serving layer: eighteen kinds of
// shared service objects, each kind a map from ecosystem id to the object an
// ecosystem registered, and the distinct protocol drivers of the activated
// ecosystems in order of first registration.
//
// The tables are filled once while the ecosystems are activated and are then
// only read; an activated registry and the serving state share them.
//
// Thread-safety: not synchronised; fill on one thread, then read from any.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::index {

// The identifier of an ecosystem ("pypi", "oci"), compared by its bytes.
using EcosystemId = std::string;

// A service object an ecosystem registers; readers cast to their interface.
class EcosystemService {
 public:
  virtual ~EcosystemService() = default;
};

// The eighteen kinds of registered ecosystem services, numbered 0 to 17 in
// the order of the registrar's operations. Kind 0 holds job definitions;
// report providers (the hosted index summaries) and credential checks are the
// kinds the serving state reads itself; the maintenance plug-ins of kinds 4 to
// 10, 13 and 14 are listed with their interfaces in index/ecosystem_plugins.hpp.
// The other kinds are named by the readers that add them.
enum class ServiceKind : std::uint8_t {
  kJobDefinitions = 0,
  kKind1, kKind2, kKind3,
  kPolicyDryRun = 4,
  kBlobReferences = 5,
  kMetadataChecker = 6,
  kMetadataRepair = 7,
  kRetention = 8,
  kCacheMaintenance = 9,
  kCacheInspection = 10,
  kKind11 = 11,
  kReportProviders = 12,
  kTrashInventory = 13,
  kDirectoryImport = 14,
  kKind15, kKind16,
  kCredentialChecks = 17,
};
inline constexpr std::size_t kServiceKindCount = 18;

using ServiceMap = std::map<std::string, std::shared_ptr<EcosystemService>, std::less<>>;

// The registration interface of the service tables: registering an ecosystem
// again under one kind replaces (and releases) its earlier service.
class ServiceRegistrar {
 public:
  void register_service(ServiceKind kind, std::string ecosystem, std::shared_ptr<EcosystemService> service);
  const ServiceMap& map(ServiceKind kind) const { return maps_[static_cast<std::size_t>(kind)]; }

 private:
  std::array<ServiceMap, kServiceKindCount> maps_;
};

// The shared driver object of an ecosystem's protocol; its first operation
// names the ecosystem it serves.
class ProtocolDriverObject {
 public:
  virtual ~ProtocolDriverObject() = default;
  virtual EcosystemId id() const = 0;
};

// What an ecosystem's descriptor hands out: a form tag the registry keeps but
// does not interpret, and the shared driver object.
struct ProtocolDriver {
  std::uint8_t form = 0;
  std::shared_ptr<ProtocolDriverObject> driver;
};

// The services of the activated ecosystems: the registrar's eighteen maps and
// the distinct protocol drivers (one per driver id, first registration order).
struct EcosystemServices {
  ServiceRegistrar registrar;
  std::vector<std::shared_ptr<ProtocolDriverObject>> protocol_drivers;

  // Replaces the driver with the same id in place, else appends it.
  void add_protocol_driver(std::shared_ptr<ProtocolDriverObject> driver);
};

}  // namespace didiz::index
