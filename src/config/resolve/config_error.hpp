#pragma once
// The error of every configuration step: one kind per failing area, each
// printed with its area named first ("tls: {reason}", "index {name}: {reason}").
// Builders here produce core::Error values whose message is the exact display
// text and whose kind names the area, so callers and tests can tell the areas
// apart without parsing text.
//
// Stateless functions; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::config::resolve {

enum class ConfigErrorKind : std::uint8_t {
  kRead,
  kParse,
  kListenAddress,
  kIndex,
  kToken,
  kAuth,
  kPlugin,
  kLdapProvider,
  kOidcProvider,
  kAvailability,
  kDcMembership,
  kReplication,
  kJobs,
  kBlob,
  kDurability,
  kWriterIdentity,
  kEmptySecret,
  kOversizeSecret,
  kEnvSecret,
  kWebhook,
  kTls,
  kEnv,
  kCacheTiming,
  kSetting,
};

// "config.read", "config.parse", "config.listen_address", ... (the reading kinds
// agree with the file reader's own).
std::string_view kind_name(ConfigErrorKind kind);

namespace config_error {
core::Error read(std::string_view path, std::string_view source);
core::Error listen_address(std::string_view host, std::uint16_t port, std::string_view source);
core::Error index(std::string_view name, std::string_view reason);
core::Error token(std::string_view index, std::string_view name, std::string_view reason);
core::Error auth(std::string_view reason);
core::Error plugin(std::string text);
core::Error ldap_provider(std::string_view id, std::string_view reason);
core::Error oidc_provider(std::string_view id, std::string_view reason);
core::Error availability(std::string_view reason);
core::Error dc_membership(std::string_view reason);
core::Error replication(std::string_view reason);
core::Error jobs(std::size_t position, std::string_view reason);
core::Error blob(std::string_view reason);
core::Error durability(std::string_view mode, std::string_view shortfall);
core::Error writer_identity(std::string_view reason);
core::Error empty_secret(std::string_view path);
core::Error oversize_secret(std::string_view path, std::uint64_t limit);
core::Error env_secret(std::string_view var);
core::Error webhook(std::string_view name, std::string_view reason);
core::Error tls(std::string_view reason);
core::Error env(std::string_view var, std::string_view reason);
core::Error cache_timing(std::string_view field, std::int64_t value);
// "`{key}` {reason}": a top-level setting that no later step could use.
core::Error setting(std::string_view key, std::string_view reason);
}  // namespace config_error

}  // namespace didiz::config::resolve
