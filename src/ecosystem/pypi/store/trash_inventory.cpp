#include "ecosystem/pypi/store/trash_inventory.hpp"

#include <fmt/format.h>

#include "core/try.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using driver::trash::TrashRecord;
namespace tables = storage::meta::tables;

PypiStoreResult<std::vector<TrashRecord>> list_trash(const storage::meta::MetaStore& store,
                                                     const std::vector<std::string>& repositories) {
  std::vector<TrashRecord> out;
  for (const std::string& repository : repositories) {
    std::string prefix = pypi_kind_prefix(kUploadRowKind);
    prefix.append(repository).push_back('/');
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    if (!table) continue;
    std::optional<PypiStoreError> failure;
    DIDIZ_TRY_VOID(table->scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
      const std::string_view rest = key.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) return true;
      auto record = deserialize_uploaded(value);
      if (!record) {
        failure = PypiStoreError{fmt::format("corrupt upload record {}: {}", rest, record.error().display())};
        return false;
      }
      if (!record->trashed) return true;
      TrashRecord entry;
      entry.ecosystem = "pypi";
      entry.repository = repository;
      entry.resource = std::string(rest.substr(0, slash));
      entry.artifact = std::move(record->file.filename);
      if (auto it = record->file.hashes.find("sha256"); it != record->file.hashes.end()) {
        entry.digest = "sha256:" + it->second;
      }
      entry.deleted_at_unix = record->trashed->deleted_at_unix;
      entry.actor = std::move(record->trashed->actor);
      entry.reason = std::move(record->trashed->reason);
      // The upload row and its file stay until the trash is purged.
      entry.content_retained = true;
      out.push_back(std::move(entry));
      return true;
    }));
    if (failure) return std::unexpected(std::move(*failure));
  }
  return out;
}

driver::DriverResult<std::vector<TrashRecord>> PypiTrashInventory::scan(
    const storage::meta::MetaStore& store, const std::vector<std::string>& repositories) const {
  auto listed = list_trash(store, repositories);
  if (!listed) return std::unexpected(driver::DriverError::ecosystem(std::move(listed.error().message)));
  return std::move(*listed);
}

}  // namespace didiz::pypi
