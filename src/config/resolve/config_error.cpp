#include "config/resolve/config_error.hpp"

#include <array>

#include "config/model/partial_config.hpp"

namespace didiz::config::resolve {

std::string_view kind_name(ConfigErrorKind kind) {
  static constexpr std::array<std::string_view, 24> kNames{
      model::kReadErrorKind, model::kParseErrorKind, "config.listen_address", "config.index",
      "config.token",        "config.auth",          "config.plugin",         "config.ldap_provider",
      "config.oidc_provider", "config.availability", "config.dc_membership",  "config.replication",
      "config.jobs",         "config.blob",          "config.durability",     "config.writer_identity",
      "config.empty_secret", "config.oversize_secret", "config.env_secret",   "config.webhook",
      "config.tls",          "config.env",           "config.cache_timing",
                                                "config.setting"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace config_error {
namespace {

core::Error make(ConfigErrorKind kind, std::string text) {
  return core::Error(std::move(text), std::string(kind_name(kind)));
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

core::Error read(std::string_view path, std::string_view source) {
  return make(ConfigErrorKind::kRead, cat({"failed to read config file ", path, ": ", source}));
}
core::Error listen_address(std::string_view host, std::uint16_t port, std::string_view source) {
  return make(ConfigErrorKind::kListenAddress, cat({"`host` ", host, " with `port` ", std::to_string(port),
                                                    " cannot resolve to a listen address: ", source}));
}
core::Error index(std::string_view name, std::string_view reason) {
  return make(ConfigErrorKind::kIndex, cat({"index ", name, ": ", reason}));
}
core::Error token(std::string_view index, std::string_view name, std::string_view reason) {
  return make(ConfigErrorKind::kToken, cat({"index ", index, ": token ", name, ": ", reason}));
}
core::Error auth(std::string_view reason) { return make(ConfigErrorKind::kAuth, cat({"auth: ", reason})); }
core::Error plugin(std::string text) { return make(ConfigErrorKind::kPlugin, std::move(text)); }
core::Error ldap_provider(std::string_view id, std::string_view reason) {
  return make(ConfigErrorKind::kLdapProvider, cat({"LDAP provider ", id, ": ", reason}));
}
core::Error oidc_provider(std::string_view id, std::string_view reason) {
  return make(ConfigErrorKind::kOidcProvider, cat({"OIDC provider ", id, ": ", reason}));
}
core::Error availability(std::string_view reason) {
  return make(ConfigErrorKind::kAvailability, cat({"availability: ", reason}));
}
core::Error dc_membership(std::string_view reason) {
  return make(ConfigErrorKind::kDcMembership, cat({"datacenter membership: ", reason}));
}
core::Error replication(std::string_view reason) {
  return make(ConfigErrorKind::kReplication, cat({"replication: ", reason}));
}
core::Error jobs(std::size_t position, std::string_view reason) {
  return make(ConfigErrorKind::kJobs, cat({"jobs schedule [", std::to_string(position), "]: ", reason}));
}
core::Error blob(std::string_view reason) { return make(ConfigErrorKind::kBlob, cat({"blob storage: ", reason})); }
core::Error durability(std::string_view mode, std::string_view shortfall) {
  return make(ConfigErrorKind::kDurability,
              cat({"blob storage durability: ", mode, " availability requires ", shortfall,
                   ", which the configured backend cannot prove"}));
}
core::Error writer_identity(std::string_view reason) {
  return make(ConfigErrorKind::kWriterIdentity, cat({"writer identity: ", reason}));
}
core::Error empty_secret(std::string_view path) {
  return make(ConfigErrorKind::kEmptySecret, cat({"secret file ", path, " holds no secret"}));
}
core::Error oversize_secret(std::string_view path, std::uint64_t limit) {
  return make(ConfigErrorKind::kOversizeSecret,
              cat({"secret file ", path, " exceeds the ", std::to_string(limit), "-byte limit"}));
}
core::Error env_secret(std::string_view var) {
  return make(ConfigErrorKind::kEnvSecret,
              cat({"credential environment variable ", var, " is unset, empty, or not valid UTF-8"}));
}
core::Error webhook(std::string_view name, std::string_view reason) {
  return make(ConfigErrorKind::kWebhook, cat({"webhook ", name, ": ", reason}));
}
core::Error tls(std::string_view reason) { return make(ConfigErrorKind::kTls, cat({"tls: ", reason})); }
core::Error env(std::string_view var, std::string_view reason) {
  return make(ConfigErrorKind::kEnv, cat({"invalid environment variable ", var, ": ", reason}));
}
core::Error cache_timing(std::string_view field, std::int64_t value) {
  return make(ConfigErrorKind::kCacheTiming,
              cat({"`", field, "` must be non-negative, got ", std::to_string(value)}));
}

core::Error setting(std::string_view key, std::string_view reason) {
  return make(ConfigErrorKind::kSetting, cat({"`", key, "` ", reason}));
}

}  // namespace config_error
}  // namespace didiz::config::resolve
