#pragma once
// Raw records of the `[log]`, `[rate_limit]` and `[jobs]` sections.
//
// Raw records mirror the file key by key and apply no default: an absent key
// stays absent, and configuration resolution lays the file over the built-in
// defaults, the DIDIZ_ environment and the command line. Unknown keys are
// refused except in a schedule entry, whose other keys are the job's parameters.
//
// Thread-safety: plain values.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/model/free_toml.hpp"
#include "core/codec/codec.hpp"
#include "log/settings.hpp"

// The log enumerations belong to the logging component; their file spellings
// are declared beside them so that argument-dependent lookup finds them.
namespace didiz::log {
constexpr auto describe(core::codec::Tag<LogFormat>) {
  return core::codec::unit_enum<LogFormat>("LogFormat", "pretty", "json");
}
constexpr auto describe(core::codec::Tag<LogSink>) {
  return core::codec::unit_enum<LogSink>("LogSink", "stdout", "file", "journald", "syslog");
}
}  // namespace didiz::log

namespace didiz::config::model {

// ---- [log] ----

struct PartialLogConfig {
  std::optional<std::string> level;             // filter directives, judged at start-up
  std::optional<log::LogFormat> format;
  std::optional<log::LogSink> sink;
  std::optional<std::filesystem::path> file;    // the daily files live beside it
};

constexpr auto describe(core::codec::Tag<PartialLogConfig>) {
  using R = PartialLogConfig;
  return core::codec::record<R>("PartialLogConfig", core::codec::field("level", &R::level),
                                core::codec::field("format", &R::format),
                                core::codec::field("sink", &R::sink), core::codec::field("file", &R::file))
      .deny_unknown_fields();
}

// ---- [rate_limit] ----

// An IPv4 or IPv6 network in prefix notation. The address is kept as written:
// bits beyond the prefix are ignored when an address is matched, not refused.
struct IpNetwork {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint8_t prefix = 0;

  // "10.0.0.0/8", "fd00::/8"; anything else "invalid IP address syntax".
  static core::Result<IpNetwork> parse(std::string_view text);
  std::string to_string() const;
  // True when `ip` (4 or 16 bytes) lies in the network. An IPv4-mapped IPv6
  // address is compared as its IPv4 address.
  bool contains(std::span<const std::uint8_t> ip) const;

  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

constexpr auto describe(core::codec::Tag<IpNetwork>) {
  return core::codec::string_form<IpNetwork>(
      "IPv4 or IPv6 network address", &IpNetwork::parse,
      [](const IpNetwork& n) { return n.to_string(); });
}

struct PartialRouteLimit {
  std::optional<std::uint64_t> requests;     // per client and window
  std::optional<std::uint64_t> window_secs;
};

constexpr auto describe(core::codec::Tag<PartialRouteLimit>) {
  using R = PartialRouteLimit;
  return core::codec::record<R>("PartialRouteLimit", core::codec::field("requests", &R::requests),
                                core::codec::field("window_secs", &R::window_secs))
      .deny_unknown_fields();
}

struct PartialRateLimitConfig {
  std::optional<bool> enabled;
  std::optional<std::uint64_t> max_clients;
  std::optional<std::vector<IpNetwork>> trusted_proxies;
  std::optional<PartialRouteLimit> listing;
  std::optional<PartialRouteLimit> metadata;
  std::optional<PartialRouteLimit> artifact;
  std::optional<PartialRouteLimit> upload;
  std::optional<PartialRouteLimit> admin;
  std::optional<PartialRouteLimit> authentication;
};

constexpr auto describe(core::codec::Tag<PartialRateLimitConfig>) {
  using R = PartialRateLimitConfig;
  using core::codec::field;
  return core::codec::record<R>(
             "PartialRateLimitConfig", field("enabled", &R::enabled), field("max_clients", &R::max_clients),
             field("trusted_proxies", &R::trusted_proxies), field("listing", &R::listing),
             field("metadata", &R::metadata), field("artifact", &R::artifact), field("upload", &R::upload),
             field("admin", &R::admin), field("authentication", &R::authentication))
      .deny_unknown_fields();
}

// ---- [jobs] ----

enum class JobsMode : std::uint8_t { kLocal, kNone };

constexpr auto describe(core::codec::Tag<JobsMode>) {
  return core::codec::unit_enum<JobsMode>("JobsMode", "local", "none");
}

// One [[jobs.schedule]] entry. Every key but `job` and `interval_secs` is a
// parameter of the job, kept with its value for the job kind to judge.
struct RawJobSchedule {
  std::string job;
  std::uint64_t interval_secs = 0;
  core::codec::TomlTable parameters;  // keys in byte order
};

constexpr auto describe(core::codec::Tag<RawJobSchedule>) {
  using R = RawJobSchedule;
  return core::codec::record<R>("RawJobSchedule", core::codec::field("job", &R::job),
                                core::codec::field("interval_secs", &R::interval_secs));
}

// Keeps the schedule entry's undeclared keys as its parameters.
bool collect_job_parameters(core::codec::Decoder& d, RawJobSchedule& entry,
                            const core::codec::TomlTable& table);

}  // namespace didiz::config::model

namespace didiz::core::codec {
template <>
struct Codec<config::model::RawJobSchedule> {
  static Sink* push(Decoder& d, config::model::RawJobSchedule* t) {
    return d.push<config::model::RestRecordSink<config::model::RawJobSchedule,
                                                &config::model::collect_job_parameters>>(t);
  }
  static void write(JsonWriter& w, const config::model::RawJobSchedule& v);
};
}  // namespace didiz::core::codec

namespace didiz::config::model {

struct PartialJobsConfig {
  std::optional<JobsMode> mode;
  std::optional<std::vector<RawJobSchedule>> schedule;  // present and empty is kept apart
};

constexpr auto describe(core::codec::Tag<PartialJobsConfig>) {
  using R = PartialJobsConfig;
  return core::codec::record<R>("PartialJobsConfig", core::codec::field("mode", &R::mode),
                                core::codec::field("schedule", &R::schedule))
      .deny_unknown_fields();
}

}  // namespace didiz::config::model
