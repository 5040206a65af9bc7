// The `[tls]`/`[acme]` choice: certificate files or automatic certificates.

#include "config/resolve/config_error.hpp"
#include "config/resolve/sections.hpp"

namespace didiz::config::resolve {

core::Result<TlsSetting> resolve_tls(const std::optional<model::RawTls>& tls,
                                     const std::optional<model::RawAcme>& acme) {
  if (tls && acme) return std::unexpected(config_error::tls("set at most one of `[tls]` or `[acme]`"));
  if (tls) {
    if (!tls->cert || !tls->key) return std::unexpected(config_error::tls("`[tls]` needs both `cert` and `key`"));
    return CertificateFiles{*tls->cert, *tls->key};
  }
  if (acme->domains.empty()) return std::unexpected(config_error::tls("`[acme]` needs at least one domain"));
  if (acme->contact.empty()) return std::unexpected(config_error::tls("`[acme]` needs a contact email"));
  return AcmeSetting{acme->domains, acme->contact, acme->cache_dir.value_or("acme-cache"), acme->staging};
}

}  // namespace didiz::config::resolve
