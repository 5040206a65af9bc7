#pragma once
// The registry of the built-in ecosystem registrations (the Python package index
// and the container registry adapters), composed once per process run after the
// command line has decoded and lent to the command for its whole run.
//
// It holds no registrations yet: the adapters register themselves here as they
// are built. Beside the registrations it keeps, per ecosystem name, the optional
// services the operator commands use: the blob-reference driver (what blobs the
// ecosystem's records name) and the cache-maintenance capability. Immutable once
// composed; safe to read from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/resolve/ecosystem.hpp"
#include "core/error.hpp"
#include "storage/meta/blob_references.hpp"
#include "storage/meta/store.hpp"

namespace didiz::app {

// What purging one resource's cached metadata found (or removed): the resource
// name as the ecosystem reports it and its counters in report order.
struct CachePurgeResult {
  std::string resource;
  std::vector<std::pair<std::string, std::uint64_t>> counters;
};

// An ecosystem's cache-maintenance capability.
class CacheMaintenance {
 public:
  virtual ~CacheMaintenance() = default;
  // Removes the cached metadata of `resource` in the index named `index`, or
  // with `apply` false only counts what it would remove.
  virtual core::Result<CachePurgeResult> purge_resource(const storage::meta::MetaStore& store, std::string_view index,
                                                        std::string_view resource, bool apply) const = 0;
};

class EcosystemRegistry {
 public:
  EcosystemRegistry() = default;

  // The registrations in registration order, as configuration resolution takes
  // them; the registry owns them for the whole run.
  config::resolve::Registrations registrations() const { return registrations_; }

  // Blob-reference drivers by ecosystem name (ascending).
  const storage::meta::BlobReferenceDrivers& blob_reference_drivers() const { return blob_reference_drivers_; }
  // The ecosystem's cache-maintenance capability, or nullptr.
  const CacheMaintenance* cache_maintenance(std::string_view ecosystem) const;

  // Composition only: a later service for the same ecosystem replaces the earlier.
  void add_blob_reference_driver(std::string ecosystem,
                                 std::shared_ptr<const storage::meta::BlobReferenceDriver> driver);
  void add_cache_maintenance(std::string ecosystem, std::shared_ptr<const CacheMaintenance> capability);

  EcosystemRegistry(const EcosystemRegistry&) = delete;
  EcosystemRegistry& operator=(const EcosystemRegistry&) = delete;
  EcosystemRegistry(EcosystemRegistry&&) = default;
  EcosystemRegistry& operator=(EcosystemRegistry&&) = default;

 private:
  std::vector<const config::resolve::EcosystemRegistration*> registrations_;
  storage::meta::BlobReferenceDrivers blob_reference_drivers_;
  std::map<std::string, std::shared_ptr<const CacheMaintenance>, std::less<>> cache_maintenance_;
};

// Composes the registry from the program's built-in registrations.
EcosystemRegistry compose_plugins();

}  // namespace didiz::app
