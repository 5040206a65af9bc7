#pragma once
// Attestation documents as the index reads them: a kept provenance document of
// one of its own files (StoredProvenance, its bundles StoredBundle with the
// publisher of each) and the in-toto statement inside an attestation's
// envelope (UploadStatement with its subjects). Only read, never written.
//
// The attestations of a bundle are kept as JSON values, uninterpreted. The
// statement is read from an already parsed value, so a key repeated in its
// text keeps only its last value.
//
// Values; safe to share between threads.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

struct Publisher {
  std::string kind;
  std::map<std::string, std::string> claims;
  friend bool operator==(const Publisher&, const Publisher&) = default;
};

struct StoredBundle {
  Publisher publisher;
  std::vector<core::codec::Value> attestations;
  friend bool operator==(const StoredBundle&, const StoredBundle&) = default;
};

struct StoredProvenance {
  std::uint64_t version = 0;  // not checked to be 1
  std::vector<StoredBundle> attestation_bundles;
  friend bool operator==(const StoredProvenance&, const StoredProvenance&) = default;
};

struct UploadSubject {
  std::string name;
  std::map<std::string, std::string> digest;
  friend bool operator==(const UploadSubject&, const UploadSubject&) = default;
};

struct UploadStatement {
  std::string type;
  std::vector<UploadSubject> subject;
  std::string predicate_type;
  friend bool operator==(const UploadStatement&, const UploadStatement&) = default;
};

constexpr auto describe(core::codec::Tag<Publisher>) {
  using R = Publisher;
  namespace c = core::codec;
  return c::record<R>("Publisher", c::field("kind", &R::kind), c::field("claims", &R::claims));
}
constexpr auto describe(core::codec::Tag<StoredBundle>) {
  using R = StoredBundle;
  namespace c = core::codec;
  return c::record<R>("StoredBundle", c::field("publisher", &R::publisher), c::field("attestations", &R::attestations));
}
constexpr auto describe(core::codec::Tag<StoredProvenance>) {
  using R = StoredProvenance;
  namespace c = core::codec;
  return c::record<R>("StoredProvenance", c::field("version", &R::version).defaulted(),
                      c::field("attestation_bundles", &R::attestation_bundles).defaulted());
}
constexpr auto describe(core::codec::Tag<UploadSubject>) {
  using R = UploadSubject;
  namespace c = core::codec;
  return c::record<R>("UploadSubject", c::field("name", &R::name), c::field("digest", &R::digest));
}
constexpr auto describe(core::codec::Tag<UploadStatement>) {
  using R = UploadStatement;
  namespace c = core::codec;
  return c::record<R>("UploadStatement", c::field("_type", &R::type), c::field("subject", &R::subject),
                      c::field("predicateType", &R::predicate_type));
}

core::codec::DecodeResult<StoredProvenance> deserialize_stored_provenance(std::string_view bytes);
core::codec::DecodeResult<UploadStatement> deserialize_upload_statement(const core::codec::Value& value);

}  // namespace didiz::pypi
