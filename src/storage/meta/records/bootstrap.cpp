#include "storage/meta/records/bootstrap.hpp"

#include <fmt/format.h>

#include "core/try.hpp"
#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

// Walks every grant row; true at the first administrator grant.
MetaResult<bool> any_administrator_grant(Transaction& txn) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kRoleGrant));
  if (!table) return false;
  bool found = false;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view value) {
    auto grant = RoleGrant::deserialize(value);
    if (!grant) {
      failure = grant.error();
      return false;
    }
    found = grant->role == GrantRole::kAdministrator;
    return !found;
  }));
  if (failure) return std::unexpected(*failure);
  return found;
}

}  // namespace

std::string BootstrapAdministratorError::text() const {
  switch (kind_) {
    case Kind::Store: return store_->text();
    case Kind::AdministratorExists: return "an administrator grant already exists";
    case Kind::DuplicateName: return fmt::format("user identity {} already exists", canonical_);
    case Kind::Name: return std::string(identity::message(identity::IdentityError::kEmptyDisplayName));
  }
  return {};
}

core::Error BootstrapAdministratorError::to_error() const {
  switch (kind_) {
    case Kind::Store: return store_->to_error();
    case Kind::AdministratorExists: return core::Error(text(), "meta.administrator_exists");
    case Kind::DuplicateName: return core::Error(text(), "meta.duplicate_user_name");
    case Kind::Name: return identity::to_error(identity::IdentityError::kEmptyDisplayName);
  }
  return core::Error(text());
}

MetaResult<bool> has_administrator(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  return any_administrator_grant(txn);
}

std::expected<ServerUser, BootstrapAdministratorError> bootstrap_administrator(const MetaStore& store,
                                                                               std::string_view display_name,
                                                                               std::string_view verifier) {
  using E = BootstrapAdministratorError;
  auto name = identity::canonical_user_name(display_name);
  if (!name) {
    if (name.error() == identity::IdentityError::kEmptyDisplayName) return std::unexpected(E::name());
    return std::unexpected(E::store(MetaError::storage(std::string(identity::message(name.error())))));
  }
  auto txn = DIDIZ_TRY(store.begin_write());
  auto exists = DIDIZ_TRY(any_administrator_grant(txn));
  if (exists) return std::unexpected(E::administrator_exists());
  auto names = DIDIZ_TRY(txn.open_write_table(tables::kServerUserName));
  auto taken = DIDIZ_TRY(names.get(name->canonical));
  if (taken) return std::unexpected(E::duplicate_name(name->canonical));
  auto user = DIDIZ_TRY(create_server_user_in_txn(txn, *name, std::string(verifier),
                                        user_change::AdministratorBootstrapped{name->display}));
  StoredRoleGrant grant{{user.id, GrantRole::kAdministrator, ServerScope{}}, 1, std::nullopt, std::nullopt,
                        ManualOrigin{}};
  DIDIZ_TRY_VOID(write_role_grant(txn, grant));
  DIDIZ_TRY_VOID(txn.commit());
  return user;
}

}  // namespace didiz::storage::meta
