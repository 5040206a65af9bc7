#include "ecosystem/pypi/cache/upstream_attestation.hpp"

namespace didiz::pypi {

UpstreamAttestation UpstreamAttestation::remote_only(std::string url, std::string source, std::string project,
                                                     std::optional<std::string> upstream) {
  UpstreamAttestation a;
  a.project = std::move(project);
  a.url = std::move(url);
  a.source = std::move(source);
  a.upstream = std::move(upstream);
  return a;
}

std::string serialize_upstream_attestation(const UpstreamAttestation& record) {
  return core::codec::write_json(record);
}

core::codec::DecodeResult<UpstreamAttestation> deserialize_upstream_attestation(std::string_view value) {
  return core::codec::read_json<UpstreamAttestation>(value);
}

bool same_attestation_identity(const UpstreamAttestation& stored, const UpstreamAttestation& next) {
  return stored.project == next.project && stored.url == next.url && stored.source == next.source &&
         stored.upstream == next.upstream;
}

}  // namespace didiz::pypi
