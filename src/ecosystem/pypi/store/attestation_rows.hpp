#pragma once
// The cached upstream provenance documents of a proxy index (rows of kind t):
// reading one, and replacing it only while the store still holds exactly the
// record the caller started from, never changing where the document came from.
//
// The key is the index, two texts the provenance cache identifies the document
// by, and the project, joined by "/" and written unchanged.
//
// Blocking; async callers use the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/cache/upstream_attestation.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

std::string provenance_record_key(std::string_view index, std::string_view first, std::string_view second,
                                  std::string_view project);

// The stored JSON of a record.
std::string encode_cached_attestation(const UpstreamAttestation& record);

// None without a row; a row that does not decode is MetaError::Decode.
storage::meta::MetaResult<std::optional<UpstreamAttestation>> load_cached_attestation(
    const storage::meta::MetaStore& store, std::string_view index, std::string_view first, std::string_view second,
    std::string_view project);

// Puts `next` (locally, relaxed) when the stored row equals `expected` in all
// twelve fields and answers true; answers false, writing nothing, when the row
// is gone or differs. A `next` whose source identity differs from `expected`'s
// is refused first with MetaError::DriverPrecondition ("attestation cache
// replacement changed its source identity"); a stored row that does not decode
// fails with its decode error.
storage::meta::MetaResult<bool> replace_cached_attestation(const storage::meta::MetaStore& store,
                                                           std::string_view index, std::string_view first,
                                                           std::string_view second,
                                                           const UpstreamAttestation& expected,
                                                           const UpstreamAttestation& next);

}  // namespace didiz::pypi
