#include "ecosystem/pypi/simple/file_entry_ops.hpp"

#include "core/url/url.hpp"

namespace didiz::pypi {

namespace {

bool is_loopback(const core::url::Host& host) {
  using Kind = core::url::Host::Kind;
  switch (host.kind()) {
    case Kind::kDomain:
      return host.text() == "localhost";  // the parser lower-cases domains
    case Kind::kIpv4:
      return (host.ipv4() >> 24) == 127;
    case Kind::kIpv6:
      return host.ipv6() == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

bool passes_link_rule(std::string_view text) {
  auto url = core::url::Url::parse(text);
  if (!url) return false;
  if (url->has_credentials()) return false;
  const auto& host = url->host();
  if (!host) return false;
  using Kind = core::url::Host::Kind;
  if (url->scheme() == "https") {
    return host->kind() == Kind::kDomain || host->kind() == Kind::kIpv4 || host->kind() == Kind::kIpv6;
  }
  if (url->scheme() == "http") return is_loopback(*host);
  return false;
}

}  // namespace

std::optional<std::string> accepted_provenance_link(const ProvenanceLink& link) {
  if (link.kind != ProvenanceLink::Kind::Url || !passes_link_rule(link.url)) return std::nullopt;
  return link.url;
}

void drop_unaccepted_provenance_link(IncomingFile& file) {
  if (file.provenance.kind == ProvenanceLink::Kind::Url && !passes_link_rule(file.provenance.url)) {
    file.provenance = ProvenanceLink::absent();
  }
}

void set_file_metadata_marker(IncomingFile& file, const MetadataMarker& marker) {
  file.core_metadata = marker;
  file.dist_info_metadata = marker;
}

void clear_file_metadata_marker(IncomingFile& file) { set_file_metadata_marker(file, MetadataMarker::not_available()); }

std::optional<std::string> file_sha256_digest(const DigestMap& hashes) {
  auto it = hashes.find("sha256");
  if (it == hashes.end()) return std::nullopt;
  return it->second;
}

}  // namespace didiz::pypi
