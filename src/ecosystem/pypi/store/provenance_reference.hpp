#pragma once
// What the provenance reference rows (a) and the publication rows (n) point
// at, read from their stored text without touching the store.
//
// A provenance reference is either the versioned JSON object
// {"version":1,"sha256":..,"size":..} (keys in any order, each exactly once,
// nothing else) or the older text form: the digest, a line feed, the decimal
// size. The form is chosen by the first byte alone ("{" means JSON).
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/meta/error.hpp"

namespace didiz::pypi {

enum class ProvenanceReferenceForm : std::uint8_t { kVersioned, kLegacy };

// `sha256` refers into the decoded text and is not checked for its shape.
struct ProvenanceReference {
  std::string_view sha256;
  std::uint64_t size = 0;
  ProvenanceReferenceForm form = ProvenanceReferenceForm::kVersioned;
  friend bool operator==(const ProvenanceReference&, const ProvenanceReference&) = default;
};

// Failures name `record`: DriverRecordMissing (field "size": text form without
// a line feed), DriverRecordInteger (field "size": text form whose size is not
// one unsigned decimal, an optional leading "+" allowed), DriverRecordMalformed
// (JSON that is not exactly the three keys with their types, or whose sha256
// holds an escape), DriverRecordSchema (field "version N" for a version other
// than 1).
storage::meta::MetaResult<ProvenanceReference> decode_provenance_reference(std::string_view record,
                                                                           std::string_view value);

// The referenced digest when the value decodes (either form) and its sha256 is
// 64 lowercase hexadecimal characters; otherwise none.
std::optional<std::string_view> provenance_reference_digest(std::string_view value);

// An n row's value: empty is no publication; otherwise its second line must be
// a 64-hex digest (at least two line feeds are needed).
struct PublicationReference {
  enum class Kind : std::uint8_t { kAbsent, kDigest, kInvalid };
  Kind kind = Kind::kAbsent;
  std::string_view digest;  // kDigest only
  friend bool operator==(const PublicationReference&, const PublicationReference&) = default;
};
PublicationReference parse_publication_record(std::string_view value);

}  // namespace didiz::pypi
