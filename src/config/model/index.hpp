#pragma once
// Raw records of the `[[index]]` entries: the index itself, its access tokens
// and its webhook targets, with the upstream and policy records beside them.
//
// A RawIndex mirrors its table key by key and applies no default: resolution
// decides the index's kind (upstream-backed, hosted or virtual), fills defaults
// and refuses keys that do not fit together. `layers` and `prefetch` keep absent
// apart from empty; the other lists and tables read as empty when absent.
//
// Thread-safety: plain values.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/model/free_toml.hpp"
#include "config/model/policy.hpp"
#include "config/model/upstream.hpp"
#include "core/codec/describe.hpp"

namespace didiz::config::model {

enum class TokenAction : std::uint8_t { kRead, kWrite, kDelete };

constexpr auto describe(core::codec::Tag<TokenAction>) {
  return core::codec::unit_enum<TokenAction>("TokenAction", "read", "write", "delete");
}

// One [[index.access_token]] table.
struct RawToken {
  std::string name;
  std::optional<std::string> secret;
  std::optional<std::filesystem::path> secret_file;
  std::vector<std::string> resources;  // `*` matches any run of characters
  std::vector<TokenAction> actions;    // in file order, duplicates kept
  std::optional<std::string> expires_at;  // RFC 3339, checked by resolution
};

constexpr auto describe(core::codec::Tag<RawToken>) {
  using R = RawToken;
  using core::codec::field;
  return core::codec::record<R>("RawToken", field("name", &R::name), field("secret", &R::secret),
                                field("secret_file", &R::secret_file),
                                field("resources", &R::resources).defaulted(),
                                field("actions", &R::actions).defaulted(), field("expires_at", &R::expires_at))
      .deny_unknown_fields();
}

// One [[index.webhook]] table.
struct RawWebhook {
  std::string name;
  std::string url;
  std::optional<std::string> secret;
  std::optional<std::string> secret_env;  // the variable's name, read at start-up
  std::vector<std::string> events;
};

constexpr auto describe(core::codec::Tag<RawWebhook>) {
  using R = RawWebhook;
  using core::codec::field;
  return core::codec::record<R>("RawWebhook", field("name", &R::name), field("url", &R::url),
                                field("secret", &R::secret), field("secret_env", &R::secret_env),
                                field("events", &R::events).defaulted())
      .deny_unknown_fields();
}

// One [[index]] entry. Members named after C++ keywords carry a suffix; their
// keys are `protected` and `volatile`.
struct RawIndex {
  std::string name;
  std::optional<std::string> route;
  std::optional<std::string> ecosystem;
  PolicyConfig policy;
  TomlMap settings;  // the ecosystem adapter's own keys, kept unread
  std::vector<RawUpstream> upstream;
  std::optional<bool> fallback;
  std::vector<std::string> protected_;
  std::map<std::string, std::string> pins;  // resource key -> upstream name
  std::optional<core::codec::Usize> upstream_concurrency;
  std::optional<bool> offline;
  std::optional<RawPrefetchConfig> prefetch;
  std::optional<bool> hosted;
  std::optional<bool> volatile_;
  std::optional<std::vector<std::string>> layers;
  std::optional<std::string> write_target;
  std::optional<bool> anonymous_read;
  std::vector<RawToken> access_token;
  std::vector<RawWebhook> webhook;
};

constexpr auto describe(core::codec::Tag<RawIndex>) {
  using R = RawIndex;
  using core::codec::field;
  return core::codec::record<R>(
             "RawIndex", field("name", &R::name), field("route", &R::route), field("ecosystem", &R::ecosystem),
             field("policy", &R::policy).defaulted(), field("settings", &R::settings).defaulted(),
             field("upstream", &R::upstream).defaulted(), field("fallback", &R::fallback),
             field("protected", &R::protected_).defaulted(), field("pins", &R::pins).defaulted(),
             field("upstream_concurrency", &R::upstream_concurrency), field("offline", &R::offline),
             field("prefetch", &R::prefetch), field("hosted", &R::hosted), field("volatile", &R::volatile_),
             field("layers", &R::layers), field("write_target", &R::write_target),
             field("anonymous_read", &R::anonymous_read), field("access_token", &R::access_token).defaulted(),
             field("webhook", &R::webhook).defaulted())
      .deny_unknown_fields();
}

}  // namespace didiz::config::model
