#pragma once
// The first local administrator: created in one write transaction with its user
// record, name row, verifier, first event and a server-wide administrator
// grant, or not at all. The caller derives the verifier; no password reaches
// the store.
//
// Thread-safety: blocking; each call runs its own transaction.

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "identity/error.hpp"
#include "storage/meta/records/users.hpp"

namespace didiz::storage::meta {

class BootstrapAdministratorError {
 public:
  enum class Kind { Store, AdministratorExists, DuplicateName, Name };

  static BootstrapAdministratorError store(MetaError e) { return {Kind::Store, std::move(e), {}}; }
  static BootstrapAdministratorError administrator_exists() { return {Kind::AdministratorExists, {}, {}}; }
  static BootstrapAdministratorError duplicate_name(std::string canonical) {
    return {Kind::DuplicateName, {}, std::move(canonical)};
  }
  static BootstrapAdministratorError name() { return {Kind::Name, {}, {}}; }

  Kind kind() const { return kind_; }
  const std::optional<MetaError>& store_error() const { return store_; }
  // "an administrator grant already exists", "user identity <canonical> already
  // exists", "user display name cannot be empty", or the store's text.
  std::string text() const;
  core::Error to_error() const;

 private:
  BootstrapAdministratorError(Kind k, std::optional<MetaError> s, std::string c)
      : kind_(k), store_(std::move(s)), canonical_(std::move(c)) {}
  Kind kind_;
  std::optional<MetaError> store_;
  std::string canonical_;
};

// A store failure met while bootstrapping the administrator propagates as this type's Store kind.
inline BootstrapAdministratorError didiz_convert_error(MetaError&& e, std::type_identity<BootstrapAdministratorError>) {
  return BootstrapAdministratorError::store(std::move(e));
}

// True when any stored grant has the administrator role, in any scope. An
// undecodable grant row fails rather than being skipped.
MetaResult<bool> has_administrator(const MetaStore& store);

// Creates the first administrator named `display_name` (trimmed) with the PHC
// `verifier`; refuses while any administrator grant exists. Appends nothing to
// the journal.
std::expected<ServerUser, BootstrapAdministratorError> bootstrap_administrator(const MetaStore& store,
                                                                               std::string_view display_name,
                                                                               std::string_view verifier);

}  // namespace didiz::storage::meta
