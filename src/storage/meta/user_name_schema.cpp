#include "storage/meta/user_name_schema.hpp"

#include <map>

#include "core/try.hpp"
#include "storage/meta/records/users.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {
constexpr std::string_view kLabelKey = "canonical";

struct RebuiltUser {
  std::string key;
  ServerUser user;
};
}  // namespace

MetaResult<bool> user_name_schema_needs_upgrade(Transaction& txn) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kServerUserNameSchema));
  if (!table) return true;
  auto label = DIDIZ_TRY(table->get(kLabelKey));
  return !label || *label != kUserNameSchemaLabel;
}

MetaStatus migrate_user_name_schema(WriteTransaction& txn) {
  auto label = DIDIZ_TRY(txn.open_write_table(tables::kServerUserNameSchema));
  auto stored = DIDIZ_TRY(label.get(kLabelKey));
  if (stored && *stored == kUserNameSchemaLabel) return {};

  // Everything is computed and checked before the first write, so a collision
  // or an invalid name leaves the caller's transaction untouched.
  auto users = DIDIZ_TRY(txn.open_write_table(tables::kServerUser));
  std::vector<RebuiltUser> rebuilt;
  std::map<std::string, std::vector<std::string>> by_name;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(users.range(std::nullopt, std::nullopt, false, [&](std::string_view key, std::string_view value) {
    auto user = decode_server_user(value);
    if (!user) {
      failure = user.error();
      return false;
    }
    auto name = identity::canonical_user_name(user->name.display);
    if (!name) {
      failure = MetaError::user_name_migration(user->id, std::string(identity::message(name.error())));
      return false;
    }
    user->name = std::move(*name);
    by_name[user->name.canonical].push_back(user->id);
    rebuilt.push_back({std::string(key), std::move(*user)});
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  for (const auto& [canonical, ids] : by_name) {
    if (ids.size() > 1) return std::unexpected(MetaError::user_name_collision(canonical, ids));
  }

  for (const auto& r : rebuilt) {
    if (auto s = users.insert(r.key, encode_server_user(r.user)); !s) return s;
  }
  auto names = DIDIZ_TRY(txn.open_write_table(tables::kServerUserName));
  std::vector<std::string> stale;
  DIDIZ_TRY_VOID(names.range(std::nullopt, std::nullopt, false, [&](std::string_view key, std::string_view) {
    stale.emplace_back(key);
    return true;
  }));
  for (const auto& key : stale) {
    DIDIZ_TRY_VOID(names.remove(key));
  }
  for (const auto& r : rebuilt) {
    if (auto s = names.insert(r.user.name.canonical, r.user.id); !s) return s;
  }
  return label.insert(kLabelKey, kUserNameSchemaLabel);
}

}  // namespace didiz::storage::meta
