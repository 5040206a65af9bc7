#include "ecosystem/pypi/store/attestation_rows.hpp"

#include "core/try.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/row_key.hpp"

namespace didiz::pypi {

using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;

std::string provenance_record_key(std::string_view index, std::string_view first, std::string_view second,
                                  std::string_view project) {
  return pypi_row_key(kAttestationRowKind, {index, first, second, project});
}

std::string encode_cached_attestation(const UpstreamAttestation& record) {
  return serialize_upstream_attestation(record);
}

MetaResult<std::optional<UpstreamAttestation>> load_cached_attestation(const MetaStore& store, std::string_view index,
                                                                       std::string_view first,
                                                                       std::string_view second,
                                                                       std::string_view project) {
  auto value = DIDIZ_TRY(store.read_driver_record(provenance_record_key(index, first, second, project)));
  if (!value) return std::nullopt;
  auto record = deserialize_upstream_attestation(*value);
  if (!record) return std::unexpected(MetaError::decode(record.error().display()));
  return std::move(*record);
}

MetaResult<bool> replace_cached_attestation(const MetaStore& store, std::string_view index, std::string_view first,
                                            std::string_view second, const UpstreamAttestation& expected,
                                            const UpstreamAttestation& next) {
  if (!same_attestation_identity(expected, next)) {
    // The text alone: the provenance cache reports it as it stands.
    return std::unexpected(
        MetaError(storage::meta::MetaErrorKind::DriverPrecondition, std::string(kAttestationIdentityChanged)));
  }
  const std::string key = provenance_record_key(index, first, second, expected.project);
  const std::string encoded = encode_cached_attestation(next);
  bool replaced = false;
  DIDIZ_TRY_VOID(commit_pypi_rows(store, false, "attestation", [&](DriverTransaction& txn) -> MetaStatus {
    auto stored = DIDIZ_TRY(txn.get(key));
    if (!stored) return {};
    auto current = deserialize_upstream_attestation(*stored);
    if (!current) return std::unexpected(MetaError::decode(current.error().display()));
    // Another refresh that committed first changed the row: this one loses.
    if (!(*current == expected)) return {};
    DIDIZ_TRY_VOID(txn.put_local(key, encoded));
    replaced = true;
    return {};
  }));
  return replaced;
}

}  // namespace didiz::pypi
