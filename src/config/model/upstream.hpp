#pragma once
// Raw records of an index's upstream sources: `[[index.upstream]]` tables and
// their `credential_exec` helper command.
//
// The reader checks form only: it parses no URL, opens no file, reads no
// environment variable and applies no limit; validation judges the values.
//
// Thread-safety: plain values.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/describe.hpp"

namespace didiz::config::model {

// What the upstream client does when credentials cannot be obtained.
enum class RawCredentialFailure : std::uint8_t {
  kFail,       // the upstream request fails
  kAnonymous,  // the request goes on without credentials
};

constexpr auto describe(core::codec::Tag<RawCredentialFailure>) {
  return core::codec::unit_enum<RawCredentialFailure>("RawCredentialFailure", "fail", "anonymous");
}

// A helper program that answers credentials on its standard output.
struct RawCredentialExec {
  std::vector<std::string> argv;                 // absolute executable path, then arguments
  std::optional<std::uint64_t> timeout_secs;     // validation: 1..300, 30 when absent
  std::vector<std::string> environment;          // names handed on to the helper
  std::optional<RawCredentialFailure> failure;   // fail when absent
};

constexpr auto describe(core::codec::Tag<RawCredentialExec>) {
  using R = RawCredentialExec;
  using core::codec::field;
  return core::codec::record<R>("RawCredentialExec", field("argv", &R::argv).defaulted(),
                                field("timeout_secs", &R::timeout_secs),
                                field("environment", &R::environment).defaulted(),
                                field("failure", &R::failure))
      .deny_unknown_fields();
}

// One upstream source of an index. Keys 7, 8, 10 and 11 hold a path or a
// variable name, never the secret itself.
struct RawUpstream {
  std::string name;
  std::string url;
  std::optional<std::string> artifact_url;
  std::vector<std::string> trusted_hosts;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::filesystem::path> password_file;
  std::optional<std::string> password_env;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> token_file;
  std::optional<std::string> token_env;
  std::optional<RawCredentialExec> credential_exec;
  std::optional<std::uint64_t> credential_refresh_secs;
  std::optional<bool> credential_refresh_on_unauthorized;
  std::optional<RawCredentialFailure> credential_failure;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::filesystem::path> client_cert_file;
  std::optional<std::filesystem::path> client_key_file;
};

constexpr auto describe(core::codec::Tag<RawUpstream>) {
  using R = RawUpstream;
  using core::codec::field;
  return core::codec::record<R>(
             "RawUpstream", field("name", &R::name), field("url", &R::url),
             field("artifact_url", &R::artifact_url), field("trusted_hosts", &R::trusted_hosts).defaulted(),
             field("username", &R::username), field("password", &R::password),
             field("password_file", &R::password_file), field("password_env", &R::password_env),
             field("token", &R::token), field("token_file", &R::token_file), field("token_env", &R::token_env),
             field("credential_exec", &R::credential_exec),
             field("credential_refresh_secs", &R::credential_refresh_secs),
             field("credential_refresh_on_unauthorized", &R::credential_refresh_on_unauthorized),
             field("credential_failure", &R::credential_failure), field("ca_file", &R::ca_file),
             field("client_cert_file", &R::client_cert_file), field("client_key_file", &R::client_key_file))
      .deny_unknown_fields();
}

}  // namespace didiz::config::model
