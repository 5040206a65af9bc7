#pragma once
// The discovery service an ecosystem adapter registers for its indexes: the
// index's entry of the discovery documents (what the index is and offers,
// where its endpoints are, client configuration) and the endpoint path under
// which clients reach an index.
//
// The serving state keeps one per ecosystem id (AppState::
// discovery_for_ecosystem); the discovery documents use it for the indexes of
// an installed ecosystem and fall back to a generic entry otherwise.
//
// Thread-safety: implementations are immutable and called concurrently.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/client_address.hpp"
#include "driver/index_description.hpp"
#include "index/ecosystem_registry.hpp"

namespace didiz::driver::discovery {

class IndexDiscovery : public index::EcosystemDiscovery {
 public:
  // The index's discovery entry as one compact JSON object. `base` is the
  // request's external base, none when the request gave no usable host.
  // Cannot fail.
  virtual std::string index_discovery_document(const IndexDescription& description,
                                               const std::optional<BaseUrl>& base) const = 0;
  // The path under which clients reach the index of `route` ("/" and the
  // percent-encoded route and the ecosystem's suffix).
  virtual std::string index_endpoint(std::string_view route) const = 0;
};

// The IndexDiscovery behind a registration's discovery slot; null when the
// slot is empty or holds another kind of object.
inline std::shared_ptr<const IndexDiscovery> as_index_discovery(
    const std::shared_ptr<const index::EcosystemDiscovery>& discovery) {
  return std::dynamic_pointer_cast<const IndexDiscovery>(discovery);
}

}  // namespace didiz::driver::discovery
