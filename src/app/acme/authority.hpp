#pragma once
// Which ACME authority the client talks to and what it trusts there.
//
// The production and staging directories are built in and chosen by
// `staging`. Two environment variables, read only here, let tests point the
// client at a private authority: DIDIZ_ACME_DIRECTORY replaces the directory
// URL (https only) and DIDIZ_ACME_CA_FILE names a PEM file whose certificates
// are trusted in addition to the built-in web roots. The trust is the
// built-in roots (web_roots.hpp) plus that file, never the operating
// system's store: authority_tls() installs its own certificate store in each
// connection's TLS context.
//
// Thread-safety: pure functions; the answered settings are shared freely.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/tls.hpp"

namespace didiz::app::acme {

inline constexpr std::string_view kProductionDirectory = "https://acme-v02.api.letsencrypt.org/directory";
inline constexpr std::string_view kStagingDirectory = "https://acme-staging-v02.api.letsencrypt.org/directory";
inline constexpr std::string_view kDirectoryVariable = "DIDIZ_ACME_DIRECTORY";
inline constexpr std::string_view kCaFileVariable = "DIDIZ_ACME_CA_FILE";

struct Authority {
  std::string directory_url;
  std::optional<std::filesystem::path> extra_ca_file;
};

// The value of an environment variable, or nothing.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// The authority for `staging`, with the test overrides of `env`. A directory
// override that is not an https URL is refused.
core::Result<Authority> choose_authority(bool staging, const EnvLookup& env);

// TLS settings for requests to the authority: peer and host checked against
// the built-in roots and the extra CA file's certificates only.
core::Result<net::TlsSettings> authority_tls(const Authority& authority);

}  // namespace didiz::app::acme
