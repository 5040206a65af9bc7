// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/login/identity_store.hpp"

#include <array>

#include "core/try.hpp"
#include "storage/meta/records/external_identity.hpp"

namespace didiz::driver::login {

namespace meta = storage::meta;

namespace {

std::optional<meta::GrantRole> role_named(std::string_view name) {
  using R = meta::GrantRole;
  for (R role : std::array{R::kAdministrator, R::kRepositoryPublisher, R::kRepositoryReader, R::kOperator}) {
    if (meta::to_string(role) == name) return role;
  }
  return std::nullopt;
}

core::Error resolution_error(const meta::ExternalIdentityError& e) {
  using K = meta::ExternalIdentityError::Kind;
  switch (e.kind) {
    case K::Meta: return e.meta ? e.meta->to_error() : core::Error("metadata store failure", "driver.login");
    case K::LinkMismatch: return core::Error("external identity link does not match its key", "driver.login");
    case K::UserMissing: return core::Error("linked user " + e.user_id + " does not exist", "driver.login");
    case K::UserDisabled: return core::Error("linked user " + e.user_id + " is disabled", "driver.login");
  }
  return core::Error("metadata store failure", "driver.login");
}

}  // namespace

boost::asio::awaitable<std::expected<identity::ServerUser, core::Error>> MetaExternalIdentityStore::resolve_external_identity(
    const identity::ExternalLogin& login, const std::vector<identity::oidc_login::LoginGrant>& grants) const {
  meta::ExternalIdentityRequest request{login.identity, login.name, {}};
  for (const auto& g : grants) {
    // The configuration check admits only the four role names.
    auto role = role_named(g.role);
    if (!role) co_return std::unexpected(core::Error("unknown role " + g.role, "driver.login"));
    meta::GrantScope scope = meta::ServerScope{};
    if (g.repository) scope = meta::RepositoryScope{*g.repository};
    request.grants.emplace_back(std::move(scope), *role);
  }
  auto resolve = [request = std::move(request)](const meta::MetaStore& s) {
    return meta::resolve_external_identity(s, request);
  };
  auto resolved_outcome = co_await store_.write(std::move(resolve));
  auto resolved = DIDIZ_CO_TRY(std::move(resolved_outcome));
  if (!resolved) co_return std::unexpected(resolution_error(resolved.error()));
  co_return std::move(resolved->user);
}

}  // namespace didiz::driver::login
