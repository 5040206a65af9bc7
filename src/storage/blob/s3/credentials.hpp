#pragma once
// Credentials for signing S3 requests, found by the usual chain of sources:
//
// 1. the environment: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and optionally
//    AWS_SESSION_TOKEN;
// 2. the shared files: the credentials file (AWS_SHARED_CREDENTIALS_FILE, else
//    ~/.aws/credentials) and the config file (AWS_CONFIG_FILE, else
//    ~/.aws/config), profile AWS_PROFILE or "default";
// 3. the container endpoint: AWS_CONTAINER_CREDENTIALS_FULL_URI, or
//    AWS_CONTAINER_CREDENTIALS_RELATIVE_URI below http://169.254.170.2, with
//    the token of AWS_CONTAINER_AUTHORIZATION_TOKEN(_FILE) when set;
// 4. the instance metadata service (IMDSv2: a session token first), at
//    AWS_EC2_METADATA_SERVICE_ENDPOINT or http://169.254.169.254, unless
//    AWS_EC2_METADATA_DISABLED is "true".
//
// The first source that yields credentials wins. Temporary credentials are
// cached until five minutes before they expire and then fetched again.
//
// Secrets never leave this type as text: Credentials has no printing form,
// and every error names the source that failed, never a value it read.
//
// Thread-safety: CredentialsProvider may be used by any number of tasks; one
// resolution runs at a time and the others wait for its result.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/semaphore.hpp"
#include "core/error.hpp"
#include "storage/blob/s3/error_kind.hpp"

namespace didiz::net {
class HttpEngine;
}

namespace didiz::storage::blob::s3 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  std::optional<std::chrono::system_clock::time_point> expires;
};

// Reads one environment variable; absent when unset.
using Environment = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
Environment process_environment();

// Source 1: both keys set and not empty.
std::optional<Credentials> credentials_from_environment(const Environment& env);
// Keys of `profile` in an INI text: credentials-file sections are "[name]",
// config-file sections "[profile name]" (and "[default]"). Absent when the
// profile has no complete key pair.
std::optional<Credentials> credentials_from_ini(std::string_view text, std::string_view profile, bool config_file);
// Source 2: the two shared files, the credentials file first.
std::optional<Credentials> credentials_from_shared_files(const Environment& env);
// The JSON document of the container endpoint and of instance metadata
// (AccessKeyId, SecretAccessKey, Token, Expiration). The error never quotes it.
std::expected<Credentials, S3ErrorKind> parse_credentials_document(std::string_view json);

class CredentialsProvider {
 public:
  CredentialsProvider(Environment env, std::shared_ptr<net::HttpEngine> engine);

  // Credentials valid for at least five more minutes, resolved on first use.
  // Fails with kind "s3.credentials" when no source yields any.
  boost::asio::awaitable<core::Result<Credentials>> get();

 private:
  boost::asio::awaitable<core::Result<Credentials>> resolve();
  boost::asio::awaitable<std::optional<Credentials>> from_container(std::string* failure);
  boost::asio::awaitable<std::optional<Credentials>> from_instance_metadata(std::string* failure);

  Environment env_;
  std::shared_ptr<net::HttpEngine> engine_;
  core::async::AsyncMutex gate_{"s3 credentials"};
  std::optional<Credentials> cached_;
};

}  // namespace didiz::storage::blob::s3
