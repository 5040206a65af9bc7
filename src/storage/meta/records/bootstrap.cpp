#include "storage/meta/records/bootstrap.hpp"

#include <fmt/format.h>

#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

// Walks every grant row; true at the first administrator grant.
MetaResult<bool> any_administrator_grant(Transaction& txn) {
  auto table = txn.open_table(tables::kRoleGrant);
  if (!table) return std::unexpected(table.error());
  if (!*table) return false;
  bool found = false;
  std::optional<MetaError> failure;
  auto walked = (*table)->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view value) {
    auto grant = RoleGrant::deserialize(value);
    if (!grant) {
      failure = grant.error();
      return false;
    }
    found = grant->role == GrantRole::kAdministrator;
    return !found;
  });
  if (!walked) return std::unexpected(walked.error());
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
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(txn.error());
  return any_administrator_grant(*txn);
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
  auto txn = store.begin_write();
  if (!txn) return std::unexpected(E::store(txn.error()));
  auto exists = any_administrator_grant(*txn);
  if (!exists) return std::unexpected(E::store(exists.error()));
  if (*exists) return std::unexpected(E::administrator_exists());
  auto names = txn->open_write_table(tables::kServerUserName);
  if (!names) return std::unexpected(E::store(names.error()));
  auto taken = names->get(name->canonical);
  if (!taken) return std::unexpected(E::store(taken.error()));
  if (*taken) return std::unexpected(E::duplicate_name(name->canonical));
  auto user = create_server_user_in_txn(*txn, *name, std::string(verifier),
                                        user_change::AdministratorBootstrapped{name->display});
  if (!user) return std::unexpected(E::store(user.error()));
  StoredRoleGrant grant{{user->id, GrantRole::kAdministrator, ServerScope{}}, 1, std::nullopt, std::nullopt,
                        ManualOrigin{}};
  if (auto s = write_role_grant(*txn, grant); !s) return std::unexpected(E::store(s.error()));
  if (auto s = txn->commit(); !s) return std::unexpected(E::store(s.error()));
  return std::move(*user);
}

}  // namespace didiz::storage::meta
