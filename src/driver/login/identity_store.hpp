#pragma once
// Where an OpenID sign-in ends in this server: the metadata store's external
// identity links. resolve_external_identity finds or creates the local user
// linked to the identity, replaces the link's externally managed grants and
// records the sign-in's security event, all in one write transaction on the
// blocking pool (never on an I/O thread).
//
// A link whose user is disabled, or whose user record is gone, is an error
// like a store failure: the sign-in does not complete.
//
// Thread-safety: shared read-only; any number of sign-ins at once (the
// store serialises the writes).

#include "identity/oidc_login/provider.hpp"
#include "storage/meta/async_store.hpp"

namespace didiz::driver::login {

class MetaExternalIdentityStore final : public identity::oidc_login::ExternalIdentityStore {
 public:
  explicit MetaExternalIdentityStore(storage::meta::AsyncMetaStore store) : store_(std::move(store)) {}

  boost::asio::awaitable<std::expected<identity::ServerUser, core::Error>> resolve_external_identity(
      const identity::ExternalLogin& login, const std::vector<identity::oidc_login::LoginGrant>& grants) const override;

 private:
  storage::meta::AsyncMetaStore store_;
};

}  // namespace didiz::driver::login
