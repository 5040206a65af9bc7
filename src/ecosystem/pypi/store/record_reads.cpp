#include "ecosystem/pypi/store/record_reads.hpp"

#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "storage/meta/driver_record_text.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaResult;

MetaResult<std::optional<ProjectStatusRecord>> load_project_status(const storage::meta::MetaStore& store,
                                                                   std::string_view index, std::string_view project) {
  auto value = DIDIZ_TRY(store.read_driver_record(project_status_key(index, project)));
  if (!value) return std::optional<ProjectStatusRecord>();
  auto record = deserialize_project_status_record(*value);
  if (!record) return std::unexpected(MetaError::decode(record.error().display()));
  return std::optional<ProjectStatusRecord>(std::move(*record));
}

MetaResult<std::optional<std::string>> load_metadata_record(const storage::meta::MetaStore& store,
                                                            std::string_view wheel_digest) {
  const std::string key = metadata_record_key(wheel_digest);
  auto value = DIDIZ_TRY(store.read_driver_record(key));
  if (!value) return std::optional<std::string>();
  auto text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, *value));
  return std::optional<std::string>(std::string(text));
}

}  // namespace didiz::pypi
