#pragma once
// Configuration resolution: built-in defaults, the TOML file named by
// `--config`, the sixteen DIDIZ_ environment variables and the command-line
// flags, laid over each other in that order and validated layer by layer, then
// the configured ecosystems activated and the finished configuration checked
// once more. Runs before any storage or network access; logs nothing.
//
//   auto resolved = resolve_config(layer, registrations, process_env());
//
// Thread-safety: pure apart from reading the file and the environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/model/partial_config.hpp"
#include "config/resolve/ecosystem.hpp"
#include "config/resolve/resolved_config.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/error.hpp"
#include "log/settings.hpp"

namespace didiz::config::resolve {

// The global runtime and logging options as the command line gave them. An
// empty text here is a value (unlike an empty environment variable); the two
// switches only ever turn their setting on.
struct CommandLineLayer {
  std::optional<std::filesystem::path> config;  // names the file; sets no key
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> writer_identity;
  std::optional<std::string> node_identity;
  bool offline = false;
  bool read_only = false;
  std::optional<std::string> log_level;  // --log-level, else derived from -v
  std::optional<log::LogFormat> log_format;
  std::optional<log::LogSink> log_sink;
  std::optional<std::filesystem::path> log_file;
};

struct Resolution {
  ResolvedConfig config;
  ActivatedEcosystems ecosystems;
  // Settings that were passed over (a DIDIZ_ variable that is not UTF-8), for
  // the caller to show: resolution runs before logging exists.
  std::vector<std::string> warnings;
};

// The built-in defaults, with each registration's declared default indexes.
ResolvedConfig default_config(Registrations registrations);

// Lays one layer over `current` and checks what it touched.
core::Result<ResolvedConfig> validate_config(ResolvedConfig current, model::PartialConfig layer,
                                             Registrations registrations);

// The defaults with the file merged over them (the defaults alone without a path).
core::Result<ResolvedConfig> load_file_config(const std::optional<std::filesystem::path>& config_path,
                                              Registrations registrations);

// The environment layer: the sixteen variables in their fixed order; the first
// that does not read fails with "invalid environment variable {var}: {reason}".
// A variable that is unset, empty or not valid UTF-8 counts as not set; for the
// last, env_not_utf8_warning(var) is added to `warnings` when given.
core::Result<model::PartialConfig> environment_layer(const EnvLookup& env,
                                                     std::vector<std::string>* warnings = nullptr);

// "environment variable {var} is not valid UTF-8 and is ignored".
std::string env_not_utf8_warning(std::string_view variable);

// The command-line layer.
model::PartialConfig command_line_layer(const CommandLineLayer& flags);

// The largest cache time-to-live: 1,000 years of 365 days.
inline constexpr std::int64_t kMaxCacheTtlSecs = 31'536'000'000;
// The largest per-index upstream concurrency: a semaphore's largest permit count.
inline constexpr std::uint64_t kMaxUpstreamConcurrency = (std::uint64_t{1} << 61) - 1;

// The checks that need the finished configuration and the activated ecosystems
// (among them the bounds above, refused naming the key).
core::Status validate_auth_and_blob_config(const ResolvedConfig& config, const ActivatedEcosystems& ecosystems);

core::Result<Resolution> resolve_config(const CommandLineLayer& flags, Registrations registrations,
                                        const EnvLookup& env = process_env());

// The listen socket address of `host` and `port`: the first address the system
// resolver gives. An empty answer reports "address not available".
struct ListenAddress {
  std::string text;  // "127.0.0.1:4433", "[::1]:4433"
};
core::Result<ListenAddress> resolve_listen_address(const ResolvedConfig& config);

// Why the lookup under it gave no address: the resolver's failure text, or
// nothing when it answered with no address at all (callers word that case).
struct ListenLookupError {
  std::optional<std::string> resolver_failure;
  std::string text_or(std::string_view no_address) const {
    return resolver_failure ? *resolver_failure : std::string(no_address);
  }
};

// The lookup under it: the first address the system resolver gives.
std::expected<ListenAddress, ListenLookupError> first_listen_address(const std::string& host, std::uint16_t port);

// Reads and checks the token-signing key: nothing when none is configured.
core::Result<std::optional<std::string>> read_signing_key(const ResolvedConfig& config,
                                                          const EnvLookup& env = process_env());

}  // namespace didiz::config::resolve
