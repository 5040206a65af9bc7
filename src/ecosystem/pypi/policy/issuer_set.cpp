#include "ecosystem/pypi/policy/issuer_set.hpp"

#include "ecosystem/pypi/unicode_text.hpp"
#include "identity/oidc/urls.hpp"

namespace didiz::pypi {

std::optional<IssuerSet> build_issuer_verifiers(std::span<const std::string> issuers, std::string audience,
                                                std::shared_ptr<const identity::oidc::OidcHttpClient> http) {
  if (trim_white_space(audience).empty()) return std::nullopt;
  IssuerSet set;
  for (const std::string& issuer : issuers) {
    auto url = identity::oidc::parse_plain_https_url(issuer);
    if (!url) return std::nullopt;
    if (set.issuers.contains(issuer)) continue;
    set.issuers.emplace(issuer,
                        std::make_shared<identity::oidc::TrustedIssuer>(issuer, identity::oidc::oidc_discovery_url(*url)));
  }
  if (set.issuers.empty()) return std::nullopt;
  set.audience = std::move(audience);
  set.http = std::move(http);
  return set;
}

}  // namespace didiz::pypi
