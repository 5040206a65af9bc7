// Resolution of the four layers, the environment and command-line layers, the
// activation of the configured ecosystems, the listen address and the signing
// key.

#include "config/resolve/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "config/resolve/config_error.hpp"
#include "config/resolve/sections.hpp"
#include "core/quote.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::config::resolve {
namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

// Decimal digits with an optional sign ('+', and '-' only when signed), the
// reasons those of the standard integer parser.
template <class T>
std::expected<T, std::string_view> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(kInvalidDigit);
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
  }
  // Accumulate in the wider signed/unsigned domain to tell the overflow side.
  unsigned __int128 magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > (static_cast<unsigned __int128>(1) << 64)) break;
  }
  if (negative) {
    const auto limit = static_cast<unsigned __int128>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return std::unexpected(kTooSmall);
    return static_cast<T>(-static_cast<__int128>(magnitude));
  }
  if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<T>::max())) return std::unexpected(kTooLarge);
  return static_cast<T>(magnitude);
}

}  // namespace

const EcosystemRegistration* ActivatedEcosystems::find(std::string_view ecosystem_id) const {
  for (const auto* r : active) {
    if (r->ecosystem_id() == ecosystem_id) return r;
  }
  return nullptr;
}

core::Result<ActivatedEcosystems> activate_ecosystems(Registrations registrations,
                                                      std::span<const ResolvedIndex> indexes) {
  std::set<std::string> used;
  for (const auto& index : indexes) {
    const bool served = std::any_of(registrations.begin(), registrations.end(),
                                    [&](const auto* r) { return r->ecosystem_id() == index.ecosystem; });
    if (!served) return core::fail("ecosystem " + index.ecosystem + " is not installed");
    used.insert(index.ecosystem);
  }
  ActivatedEcosystems out;
  for (const auto* r : registrations) {
    if (used.contains(r->ecosystem_id())) out.active.push_back(r);
  }
  return out;
}

core::Result<ResolvedConfig> load_file_config(const std::optional<std::filesystem::path>& config_path,
                                              Registrations registrations) {
  ResolvedConfig defaults = default_config(registrations);
  if (!config_path) return defaults;
  auto layer = DIDIZ_TRY(model::read_config_file(*config_path));
  return validate_config(std::move(defaults), std::move(layer), registrations);
}

namespace {

// Reads one variable's text into the layer, or answers the reason it does not read.
using EnvSetter = core::Status (*)(model::PartialConfig&, const std::string&);

template <class T, auto Member>
core::Status set_number(model::PartialConfig& layer, const std::string& text) {
  auto n = parse_decimal<T>(text);
  if (!n) return std::unexpected(core::Error(std::string(n.error())));
  layer.*Member = *n;
  return {};
}

template <auto Member>
core::Status set_text(model::PartialConfig& layer, const std::string& text) {
  layer.*Member = text;
  return {};
}

template <auto Member>
core::Status set_bool(model::PartialConfig& layer, const std::string& text) {
  if (text != "true" && text != "false") return std::unexpected(core::Error("provided string was not `true` or `false`"));
  layer.*Member = text == "true";
  return {};
}

model::PartialLogConfig& log_of(model::PartialConfig& layer) {
  if (!layer.log) layer.log.emplace();
  return *layer.log;
}

struct EnvVariable {
  std::string_view name;
  EnvSetter set;
};

using P = model::PartialConfig;

// In the order they are read; the first that does not read is reported.
const EnvVariable kEnvVariables[] = {
    {"DIDIZ_HOST", &set_text<&P::host>},
    {"DIDIZ_PORT", &set_number<std::uint16_t, &P::port>},
    {"DIDIZ_DATA_DIR", &set_text<&P::data_dir>},
    {"DIDIZ_WRITER_IDENTITY", &set_text<&P::writer_identity>},
    {"DIDIZ_NODE_IDENTITY", &set_text<&P::node_identity>},
    {"DIDIZ_OFFLINE", &set_bool<&P::offline>},
    {"DIDIZ_READ_ONLY", &set_bool<&P::read_only>},
    {"DIDIZ_CACHE_TTL_SECS", &set_number<std::int64_t, &P::cache_ttl_secs>},
    {"DIDIZ_HOT_CACHE_BYTES", &set_number<std::uint64_t, &P::hot_cache_bytes>},
    {"DIDIZ_NETRC", &set_text<&P::netrc>},
    {"DIDIZ_MAX_STALE_SECS", &set_number<std::int64_t, &P::max_stale_secs>},
    {"DIDIZ_USAGE_RETENTION_DAYS", &set_number<std::uint32_t, &P::usage_retention_days>},
    {"DIDIZ_LOG_LEVEL",
     [](P& layer, const std::string& text) -> core::Status {
       log_of(layer).level = text;
       return {};
     }},
    {"DIDIZ_LOG_FORMAT",
     [](P& layer, const std::string& text) -> core::Status {
       auto format = log::parse_log_format_nocase(text);
       if (!format) return std::unexpected(core::Error("invalid variant: " + text));
       log_of(layer).format = format;
       return {};
     }},
    {"DIDIZ_LOG_SINK",
     [](P& layer, const std::string& text) -> core::Status {
       auto sink = log::parse_log_sink_nocase(text);
       if (!sink) return std::unexpected(core::Error("invalid variant: " + text));
       log_of(layer).sink = sink;
       return {};
     }},
    {"DIDIZ_LOG_FILE",
     [](P& layer, const std::string& text) -> core::Status {
       log_of(layer).file = text;
       return {};
     }},
};

}  // namespace

core::Result<model::PartialConfig> environment_layer(const EnvLookup& env, std::vector<std::string>* warnings) {
  model::PartialConfig layer;
  for (const auto& variable : kEnvVariables) {
    auto value = env(variable.name);
    if (!value || value->empty()) continue;
    // A value that is not UTF-8 counts as not set; the warning names the
    // variable so that the operator learns the setting did not take.
    if (!core::text::is_valid_utf8(*value)) {
      if (warnings != nullptr) warnings->push_back(env_not_utf8_warning(variable.name));
      continue;
    }
    if (auto set = variable.set(layer, *value); !set) {
      return std::unexpected(config_error::env(variable.name, set.error().message()));
    }
  }
  return layer;
}

model::PartialConfig command_line_layer(const CommandLineLayer& flags) {
  model::PartialConfig layer;
  layer.host = flags.host;
  layer.port = flags.port;
  layer.data_dir = flags.data_dir;
  layer.writer_identity = flags.writer_identity;
  layer.node_identity = flags.node_identity;
  if (flags.offline) layer.offline = true;
  if (flags.read_only) layer.read_only = true;
  if (flags.log_level || flags.log_format || flags.log_sink || flags.log_file) {
    layer.log = model::PartialLogConfig{flags.log_level, flags.log_format, flags.log_sink, flags.log_file};
  }
  return layer;
}

core::Result<Resolution> resolve_config(const CommandLineLayer& flags, Registrations registrations,
                                        const EnvLookup& env) {
  ResolvedConfig config = DIDIZ_TRY(load_file_config(flags.config, registrations));
  std::vector<std::string> warnings;
  model::PartialConfig env_layer = DIDIZ_TRY(environment_layer(env, &warnings));
  config = DIDIZ_TRY(validate_config(std::move(config), std::move(env_layer), registrations));
  config = DIDIZ_TRY(validate_config(std::move(config), command_line_layer(flags), registrations));
  auto ecosystems = activate_ecosystems(registrations, config.indexes);
  if (!ecosystems) return std::unexpected(std::move(ecosystems.error()).context("activate configured ecosystems"));
  DIDIZ_TRY_VOID(validate_auth_and_blob_config(config, *ecosystems));
  return Resolution{std::move(config), std::move(*ecosystems), std::move(warnings)};
}

std::string env_not_utf8_warning(std::string_view variable) {
  return "environment variable " + std::string(variable) + " is not valid UTF-8 and is ignored";
}

std::expected<ListenAddress, ListenLookupError> first_listen_address(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(ListenLookupError{::gai_strerror(rc)});
  if (found == nullptr) return std::unexpected(ListenLookupError{});
  char numeric[NI_MAXHOST] = {};
  const int named = ::getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
  const bool v6 = found->ai_family == AF_INET6;
  ::freeaddrinfo(found);
  if (named != 0) return std::unexpected(ListenLookupError{::gai_strerror(named)});
  return ListenAddress{(v6 ? "[" + std::string(numeric) + "]" : std::string(numeric)) + ":" + port_text};
}

core::Result<ListenAddress> resolve_listen_address(const ResolvedConfig& config) {
  auto address = first_listen_address(config.host, config.port);
  if (!address) {
    return std::unexpected(
        config_error::listen_address(config.host, config.port, address.error().text_or("address not available")));
  }
  return std::move(*address);
}

core::Result<std::optional<std::string>> read_signing_key(const ResolvedConfig& config, const EnvLookup& env) {
  if (!config.auth.signing_key) return std::optional<std::string>();
  auto text = read_secret_source(*config.auth.signing_key, env);
  if (!text) return std::unexpected(std::move(text.error()).context("read `auth.signing_key`"));
  if (is_blank(*text)) return core::fail("`auth.signing_key` must not be empty");
  if (text->size() < 32) return core::fail("`auth.signing_key` must contain at least 32 bytes");
  return std::optional<std::string>(std::move(*text));
}

}  // namespace didiz::config::resolve
