#include "ecosystem/pypi/records/upstream_provenance.hpp"

namespace didiz::pypi {

core::codec::DecodeResult<std::vector<UpstreamAttestationBundle>> read_upstream_attestation_bundles(
    std::string_view text) {
  return core::codec::read_json<std::vector<UpstreamAttestationBundle>>(text);
}

core::codec::DecodeResult<std::vector<UpstreamAttestationObject>> read_upstream_attestations(std::string_view text) {
  return core::codec::read_json<std::vector<UpstreamAttestationObject>>(text);
}

}  // namespace didiz::pypi
