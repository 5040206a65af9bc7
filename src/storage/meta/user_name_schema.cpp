#include "storage/meta/user_name_schema.hpp"

#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {
constexpr std::string_view kLabelKey = "canonical";
}

MetaResult<bool> user_name_schema_needs_upgrade(Transaction& txn) {
  auto table = txn.open_table(tables::kServerUserNameSchema);
  if (!table) return std::unexpected(table.error());
  if (!*table) return true;
  auto label = (*table)->get(kLabelKey);
  if (!label) return std::unexpected(label.error());
  return !*label || **label != kUserNameSchemaLabel;
}

MetaStatus migrate_user_name_schema(WriteTransaction& txn) {
  auto needs = user_name_schema_needs_upgrade(txn);
  if (!needs) return std::unexpected(needs.error());
  if (!*needs) return {};
  // Rebuilding the name index means decoding every stored user under the current
  // canonical-name rules. This build does not read user records yet, so it only
  // labels a store that has none; with users present it refuses rather than
  // rebuilding an index it could not fill, which would lose every user's name.
  auto users = txn.open_write_table(tables::kServerUser);
  if (!users) return std::unexpected(users.error());
  auto empty = users->is_empty();
  if (!empty) return std::unexpected(empty.error());
  if (!*empty) {
    return std::unexpected(MetaError(MetaErrorKind::UserNameMigration,
                                     "stored users need their names rebuilt under the current canonical-name "
                                     "rules, which this build cannot read"));
  }
  auto names = txn.open_write_table(tables::kServerUserName);
  if (!names) return std::unexpected(names.error());
  auto label = txn.open_write_table(tables::kServerUserNameSchema);
  if (!label) return std::unexpected(label.error());
  return label->insert(kLabelKey, kUserNameSchemaLabel);
}

}  // namespace didiz::storage::meta
