#include "ecosystem/pypi/store/hosted_rows.hpp"

#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/provenance_reference.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
namespace tables = storage::meta::tables;

namespace {

// Visits the rows under `prefix` of one read snapshot; `fn` answers a failure
// to stop the walk with it.
MetaStatus for_each_row(const MetaStore& store, std::string_view prefix,
                        const std::function<MetaStatus(std::string_view, std::string_view)>& fn) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return {};
  std::optional<storage::meta::MetaError> failure;
  DIDIZ_TRY_VOID(table->scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
    auto done = fn(key, value);
    if (!done) {
      failure = std::move(done.error());
      return false;
    }
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

MetaResult<std::optional<std::string>> read_upload_row(const MetaStore& store, std::string_view index,
                                                       std::string_view project, std::string_view filename) {
  return store.read_driver_record(upload_row_key(index, project, filename));
}

MetaResult<ProjectUploads> load_project_uploads(const MetaStore& store, std::string_view index,
                                                std::string_view project) {
  const std::string prefix = upload_row_prefix(index, project);
  ProjectUploads uploads;
  DIDIZ_TRY_VOID(for_each_row(store, prefix, [&](std::string_view key, std::string_view value) -> MetaStatus {
    uploads.emplace_back(std::string(key.substr(prefix.size())), std::string(value));
    return {};
  }));
  return uploads;
}

MetaResult<ProjectOverrides> load_file_overrides(const MetaStore& store, std::string_view index,
                                                 std::string_view project) {
  const std::string prefix = file_override_prefix(index, project);
  ProjectOverrides overrides;
  DIDIZ_TRY_VOID(for_each_row(store, prefix, [&](std::string_view key, std::string_view value) -> MetaStatus {
    const std::string_view text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, value));
    overrides.insert_or_assign(std::string(key.substr(prefix.size())), DIDIZ_TRY(decode_file_override(key, text)));
    return {};
  }));
  return overrides;
}

MetaResult<std::optional<StoredProvenanceRef>> load_provenance_reference(const MetaStore& store,
                                                                         std::string_view index,
                                                                         std::string_view project,
                                                                         std::string_view sha256,
                                                                         std::string_view filename) {
  const std::string key = provenance_row_key(index, project, sha256, filename);
  auto value = DIDIZ_TRY(store.read_driver_record(key));
  if (!value) return std::nullopt;
  const std::string_view text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, *value));
  const ProvenanceReference ref = DIDIZ_TRY(decode_provenance_reference(key, text));
  if (ref.form != ProvenanceReferenceForm::kVersioned) return std::nullopt;
  return StoredProvenanceRef{std::string(ref.sha256), ref.size};
}

}  // namespace didiz::pypi
