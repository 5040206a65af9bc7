#pragma once
// The PEP 740 attestation bundles of a provenance document fetched from an
// upstream index, read in place: every text member (publisher kind, claim and
// transparency-entry keys, certificate, statement, signature) is a view into
// the downloaded document, never a copy, so large certificates and statements
// cost nothing beyond the lists and maps that hold them.
//
// Reading follows the stored records' rules (object or array form, unknown
// keys skipped, repeated and missing members refused), and a text member must
// be a JSON string written without escapes: one with an escape cannot be
// viewed in place and is refused ("expected a borrowed string") even when its
// decoded text would be fine. Nothing here decodes the base64 members or
// checks the attestation version; that is the fetch's and verifier's concern.
//
// Thread-safety: plain values over the caller's bytes; the caller keeps the
// document alive while it uses them.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/codec/borrowed.hpp"
#include "core/codec/codec.hpp"

namespace didiz::pypi {

// Keys sorted in byte order; a key given twice keeps the later value.
using UpstreamJsonMap = std::map<std::string_view, core::codec::Value>;

struct UpstreamPublisher {
  core::codec::BorrowedStr kind;
  std::optional<UpstreamJsonMap> claims;  // null and absent alike: none
};

struct UpstreamVerificationMaterial {
  core::codec::BorrowedStr certificate;
  std::vector<UpstreamJsonMap> transparency_entries;  // document order
};

struct UpstreamEnvelope {
  core::codec::BorrowedStr statement;
  core::codec::BorrowedStr signature;
};

struct UpstreamAttestationObject {
  std::uint64_t version = 0;
  UpstreamVerificationMaterial verification_material;
  UpstreamEnvelope envelope;
};

struct UpstreamAttestationBundle {
  UpstreamPublisher publisher;
  std::vector<UpstreamAttestationObject> attestations;
};

// Reads the value of a document's "attestation_bundles" (`text` is that JSON
// value alone). Any refusal fails the whole list with one error (message and
// position); no partial list.
core::codec::DecodeResult<std::vector<UpstreamAttestationBundle>> read_upstream_attestation_bundles(
    std::string_view text);
// Reads the value of a bundle's "attestations" the same way.
core::codec::DecodeResult<std::vector<UpstreamAttestationObject>> read_upstream_attestations(std::string_view text);

constexpr auto describe(core::codec::Tag<UpstreamPublisher>) {
  using R = UpstreamPublisher;
  namespace c = core::codec;
  return c::record<R>("UpstreamPublisher", c::field("kind", &R::kind), c::field("claims", &R::claims).defaulted());
}
constexpr auto describe(core::codec::Tag<UpstreamVerificationMaterial>) {
  using R = UpstreamVerificationMaterial;
  namespace c = core::codec;
  return c::record<R>("UpstreamVerificationMaterial", c::field("certificate", &R::certificate),
                      c::field("transparency_entries", &R::transparency_entries));
}
constexpr auto describe(core::codec::Tag<UpstreamEnvelope>) {
  using R = UpstreamEnvelope;
  namespace c = core::codec;
  return c::record<R>("UpstreamEnvelope", c::field("statement", &R::statement),
                      c::field("signature", &R::signature));
}
constexpr auto describe(core::codec::Tag<UpstreamAttestationObject>) {
  using R = UpstreamAttestationObject;
  namespace c = core::codec;
  return c::record<R>("UpstreamAttestationObject", c::field("version", &R::version),
                      c::field("verification_material", &R::verification_material),
                      c::field("envelope", &R::envelope));
}
constexpr auto describe(core::codec::Tag<UpstreamAttestationBundle>) {
  using R = UpstreamAttestationBundle;
  namespace c = core::codec;
  return c::record<R>("UpstreamAttestationBundle", c::field("publisher", &R::publisher),
                      c::field("attestations", &R::attestations));
}

}  // namespace didiz::pypi
