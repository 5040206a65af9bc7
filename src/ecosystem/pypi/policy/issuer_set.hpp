#pragma once
// The OIDC issuers that trusted publishing verifies identity tokens against:
// one state per distinct configured issuer text, nothing fetched yet.
//
// Pure over its inputs; safe from any thread.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "identity/oidc/verifier.hpp"

namespace didiz::pypi {

struct IssuerSet {
  std::map<std::string, std::shared_ptr<identity::oidc::TrustedIssuer>> issuers;  // by issuer text as configured
  std::string audience;                                                          // untrimmed
  std::shared_ptr<const identity::oidc::OidcHttpClient> http;
};

// None when the audience is blank (after trimming white space), when no
// issuer is given, or when any issuer is not an absolute https URL with a host
// and without user information, query or fragment (one bad issuer disables
// the whole set). Issuers equal byte for byte share one state; each state's
// discovery URL is the issuer's path without trailing "/" followed by
// "/.well-known/openid-configuration".
std::optional<IssuerSet> build_issuer_verifiers(std::span<const std::string> issuers, std::string audience,
                                                std::shared_ptr<const identity::oidc::OidcHttpClient> http);

}  // namespace didiz::pypi
