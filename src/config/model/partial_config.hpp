#pragma once
// The raw configuration document: one optional field per top-level key, read
// from the TOML text of the configuration file (or of a backup's snapshot).
//
// Reading applies no default, reads no environment variable, opens no file and
// checks no rule between keys. Every table is read strictly: keys matched
// exactly, unknown keys refused (listing the record's keys in declaration
// order), keys visited in ascending byte order so that the fault reported is the
// one at the key that sorts first. The first fault ends the reading; no part of
// a half-read document is returned.
//
// Thread-safety: plain values and pure functions; any thread may read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/model/auth.hpp"
#include "config/model/availability.hpp"
#include "config/model/blob.hpp"
#include "config/model/index.hpp"
#include "config/model/server_sections.hpp"
#include "config/model/tls.hpp"
#include "core/codec/codec.hpp"
#include "core/error.hpp"

namespace didiz::config::model {

struct PartialConfig {
  std::optional<std::string> host;  // an IP literal or a DNS name; IPv6 without brackets
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> writer_identity;
  std::optional<std::string> node_identity;
  std::optional<bool> offline;
  std::optional<bool> read_only;
  std::optional<std::int64_t> cache_ttl_secs;  // negative values are read; validation refuses them
  std::optional<std::uint64_t> hot_cache_bytes;
  std::optional<std::filesystem::path> netrc;
  std::optional<std::int64_t> max_stale_secs;
  std::optional<std::uint32_t> usage_retention_days;
  std::optional<std::vector<RawIndex>> index;  // file order
  std::optional<RawTls> tls;
  std::optional<RawAcme> acme;
  std::optional<PartialLogConfig> log;
  std::optional<PartialRateLimitConfig> rate_limit;
  std::optional<PartialAuthConfig> auth;
  std::optional<RawAvailability> availability;
  std::optional<PartialJobsConfig> jobs;
  std::optional<RawBlobStorage> blob;
};

constexpr auto describe(core::codec::Tag<PartialConfig>) {
  using R = PartialConfig;
  using core::codec::field;
  return core::codec::record<R>(
             "PartialConfig", field("host", &R::host), field("port", &R::port), field("data_dir", &R::data_dir),
             field("writer_identity", &R::writer_identity), field("node_identity", &R::node_identity),
             field("offline", &R::offline), field("read_only", &R::read_only),
             field("cache_ttl_secs", &R::cache_ttl_secs), field("hot_cache_bytes", &R::hot_cache_bytes),
             field("netrc", &R::netrc), field("max_stale_secs", &R::max_stale_secs),
             field("usage_retention_days", &R::usage_retention_days), field("index", &R::index),
             field("tls", &R::tls), field("acme", &R::acme), field("log", &R::log),
             field("rate_limit", &R::rate_limit), field("auth", &R::auth),
             field("availability", &R::availability), field("jobs", &R::jobs), field("blob", &R::blob))
      .deny_unknown_fields();
}

// A reading fault: the message, the byte range of the key or value at fault
// when one is known, the key path from the root, and the document's text.
struct ReadError {
  core::codec::DecodeError fault;
  std::string source;

  // "TOML parse error at line L, column C", the numbered line, the carets and
  // the message; or the message and "in `key.path`" when no range is known.
  std::string render() const;
};

inline constexpr std::string_view kReadErrorKind = "config.read";
inline constexpr std::string_view kParseErrorKind = "config.parse";

// Reads a whole configuration document.
std::expected<PartialConfig, ReadError> read_partial_config(std::string_view text);

// The largest configuration file read: far beyond any real configuration, and
// small enough that reading and parsing one stay cheap.
inline constexpr std::size_t kConfigFileLimit = std::size_t{16} << 20;

// Reads the configuration file at `path`: "failed to read config file {path}:
// {reason}" when it cannot be read, is larger than kConfigFileLimit or is not
// UTF-8 (kind kReadErrorKind), and
// "failed to parse config file {path}: {rendered fault}" when its text does not
// read (kind kParseErrorKind).
core::Result<PartialConfig> read_config_file(const std::filesystem::path& path);

}  // namespace didiz::config::model
