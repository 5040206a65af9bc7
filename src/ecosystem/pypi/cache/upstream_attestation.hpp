#pragma once
// The cached copy of an upstream provenance document of one file, stored as
// plain JSON: twelve keys, every one written (null for absent values).
//
// Its identity is (project, url, source, upstream): a stored record may only be
// replaced by one with the same four.
//
// Values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

enum class AttestationAvailability : std::uint8_t { RemoteOnly, Cached };

struct UpstreamAttestation {
  std::string project;
  std::string url;
  std::string source;
  std::optional<std::string> upstream;
  std::optional<std::string> media_type;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::int64_t> fetched_at_unix;
  std::optional<std::int64_t> fresh_secs;
  bool must_revalidate = false;
  AttestationAvailability availability = AttestationAvailability::RemoteOnly;
  std::optional<std::string> body;

  // A record for a document not fetched yet.
  static UpstreamAttestation remote_only(std::string url, std::string source, std::string project,
                                         std::optional<std::string> upstream);
  friend bool operator==(const UpstreamAttestation&, const UpstreamAttestation&) = default;
};

inline constexpr std::string_view kAttestationIdentityChanged =
    "attestation cache replacement changed its source identity";

std::string serialize_upstream_attestation(const UpstreamAttestation& record);
core::codec::DecodeResult<UpstreamAttestation> deserialize_upstream_attestation(std::string_view value);
// True when `next` may replace `stored`: the same project, url, source and
// upstream (an absent upstream matching only an absent one).
bool same_attestation_identity(const UpstreamAttestation& stored, const UpstreamAttestation& next);

constexpr auto describe(core::codec::Tag<AttestationAvailability>) {
  return core::codec::unit_enum<AttestationAvailability>("AttestationAvailability", "remote_only", "cached");
}
constexpr auto describe(core::codec::Tag<UpstreamAttestation>) {
  using R = UpstreamAttestation;
  namespace c = core::codec;
  return c::record<R>(
      "UpstreamAttestation", c::field("project", &R::project), c::field("url", &R::url), c::field("source", &R::source),
      c::field("upstream", &R::upstream), c::field("media_type", &R::media_type), c::field("etag", &R::etag),
      c::field("last_modified", &R::last_modified), c::field("fetched_at_unix", &R::fetched_at_unix),
      c::field("fresh_secs", &R::fresh_secs), c::field("must_revalidate", &R::must_revalidate).defaulted(),
      c::field("availability", &R::availability), c::field("body", &R::body));
}

}  // namespace didiz::pypi
