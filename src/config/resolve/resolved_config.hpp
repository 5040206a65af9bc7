#pragma once
// The resolved, validated configuration: built-in defaults with the file, the
// DIDIZ_ environment and the command line laid over them, every section checked.
// Every key has a value (a default where no layer set it); optional fields stay
// absent unless a layer sets them.
//
// Thread-safety: plain values, immutable once resolution returns; shared job
// and helper objects never change after resolution.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/model/auth.hpp"
#include "config/model/availability.hpp"
#include "config/model/index.hpp"
#include "config/model/server_sections.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/codec/toml_value.hpp"
#include "log/settings.hpp"

namespace didiz::config::resolve {

using Seconds = std::chrono::seconds;

// ---- indexes ----

struct ConfiguredToken {
  std::string name;
  SecretSource secret;                         // Inline or File, never Env
  std::vector<model::TokenAction> actions;     // ordered read < write < delete, no duplicates
  std::vector<std::string> resources;          // "*" when the file gave none
  std::optional<std::int64_t> expires_at_unix;
};

struct ConfiguredWebhook {
  std::string name;
  std::string url;
  std::vector<std::string> events;
  std::variant<InlineSecret, EnvSecret> secret;
};

// A credential helper command; shared between the configuration and the
// upstream client, never changed after validation.
struct CredentialExec {
  Seconds timeout{30};
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  bool anonymous_on_failure = false;
};

struct CredentialRefresh {
  Seconds period{0};
  bool on_unauthorized = true;
  model::RawCredentialFailure failure = model::RawCredentialFailure::kFail;
};

struct ResolvedUpstream {
  std::string name;
  std::string url;
  std::optional<std::string> artifact_url;
  std::vector<std::string> trusted_hosts;
  std::optional<std::string> username;
  std::optional<SecretSource> password;
  std::optional<SecretSource> token;
  std::shared_ptr<const CredentialExec> credential_exec;
  std::optional<CredentialRefresh> refresh;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::filesystem::path> client_cert_file;
  std::optional<std::filesystem::path> client_key_file;
};

struct UpstreamBackedIndex {
  std::vector<ResolvedUpstream> upstreams;
  bool fallback = true;
  bool offline = false;
  std::vector<std::string> protected_;
  std::map<std::string, std::string> pins;
};
struct HostedIndex {
  bool volatile_ = true;
};
struct VirtualIndex {
  std::vector<std::string> layers;
  std::optional<std::string> write_target;
};
using IndexServingKind = std::variant<UpstreamBackedIndex, HostedIndex, VirtualIndex>;

struct ResolvedIndex {
  std::string name;
  std::string route;
  std::string ecosystem;
  IndexServingKind kind;
  std::vector<ConfiguredToken> tokens;
  std::vector<ConfiguredWebhook> webhooks;
  std::optional<bool> anonymous_read;
  // Carried for the ecosystem adapter, not looked at by resolution.
  model::PolicyConfig policy;
  model::TomlMap settings;
  std::optional<core::codec::Usize> upstream_concurrency;
  std::optional<model::RawPrefetchConfig> prefetch;
};

// ---- rate limits ----

struct RouteLimit {
  std::uint64_t requests = 0;
  std::uint64_t window_secs = 60;
};

struct RateLimitSettings {
  bool enabled = false;
  std::uint64_t max_clients = 8192;
  std::vector<model::IpNetwork> trusted_proxies;
  RouteLimit listing{600, 60};
  RouteLimit metadata{1200, 60};
  RouteLimit artifact{300, 60};
  RouteLimit upload{60, 60};
  RouteLimit admin{120, 60};
  RouteLimit authentication{60, 60};
};

// ---- auth ----

struct ExternalGroupGrant {
  std::string group;
  std::optional<std::string> repository;
  model::GrantRole role = model::GrantRole::kAdministrator;
};

struct OidcProviderSettings {
  std::string id;
  std::string issuer;        // exactly as written
  std::string client_id;     // exactly as written
  std::string redirect_uri;  // the parsed, normalised URL
  std::vector<std::string> scopes;
  std::optional<SecretSource> client_secret;
  std::string subject_claim = "sub";
  std::string display_name_claim = "name";
  std::optional<std::string> groups_claim;
  Seconds clock_skew{60};
  Seconds request_timeout{10};
  std::vector<std::string> trusted_endpoint_hosts;
  std::vector<ExternalGroupGrant> group_mapping;
};

struct LdapDirectBind {
  std::string dn_attribute;
};
struct LdapServiceSearch {
  std::string username_attribute;
  std::string bind_dn;
  SecretSource password;
};

struct LdapProviderSettings {
  std::string id;
  std::string url;  // the parsed URL's serialisation
  std::string base_dn;
  std::variant<LdapDirectBind, LdapServiceSearch> binding;
  std::string subject_attribute;
  std::string display_name_attribute;
  std::optional<std::string> group_attribute;
  std::optional<std::filesystem::path> ca_file;
  Seconds connect_timeout{3};
  Seconds request_timeout{5};
  std::uint32_t max_connections = 8;
  std::vector<ExternalGroupGrant> group_mapping;
};

struct AuthSettings {
  std::optional<SecretSource> signing_key;  // Inline or File
  std::int64_t token_ttl_secs = 300;
  bool default_anonymous_read = true;
  std::vector<LdapProviderSettings> ldap_providers;
  std::vector<OidcProviderSettings> oidc_providers;
  core::codec::TomlTable extensions;  // keys in byte order
};

// ---- TLS ----

struct PlainHttp {};
struct CertificateFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};
struct AcmeSetting {
  std::vector<std::string> domains;
  std::string contact;
  std::filesystem::path cache_dir = "acme-cache";
  bool staging = false;
};
using TlsSetting = std::variant<PlainHttp, CertificateFiles, AcmeSetting>;

// ---- availability ----

// An IP literal and a port, as the availability listener binds it.
struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint32_t scope_id = 0;
  std::uint16_t port = 0;

  bool is_loopback() const;
  // "127.0.0.1:4460", "[::1]:4460".
  std::string to_string() const;
  // Parses "a.b.c.d:port" or "[v6%scope]:port"; host names are refused.
  static std::optional<SocketAddress> parse(std::string_view text);
};

struct DcMember {
  std::string node;     // as written
  std::string dc;       // as written
  std::string address;  // normalised "scheme://host:port/"
  model::NodeRole role = model::NodeRole::kWriter;
};

struct AvailabilityListener {
  SocketAddress bind;
  std::optional<CertificateFiles> tls;
  bool allow_remote_plaintext = false;
};

struct PrimaryRole {
  std::string source;
  SecretSource token;
};
struct ReplicaRole {
  std::string upstream;
  SecretSource token;
  Seconds poll_interval{1};
  std::uint64_t page_size = 100;
};
using ReplicationRole = std::variant<PrimaryRole, ReplicaRole>;

struct WriteAckSettings {
  model::WriteAckPolicy policy = model::WriteAckPolicy::kLocal;
  Seconds deadline{5};
};

struct ReadThroughRetry {
  std::chrono::milliseconds base{100};
  std::uint32_t multiplier = 2;
  Seconds max_delay{30};
  std::uint32_t max_attempts = 10;
};

struct ReadThroughSettings {
  std::size_t concurrency = 8;
  std::uint64_t per_fetch_bytes = 67108864;
  std::size_t chunk_bytes = 8388608;
  std::size_t max_fanout = 4;
  std::uint32_t trip_after = 3;
  Seconds cooldown{30};
  Seconds probe_timeout{30};
  ReadThroughRetry retry;
};

struct AvailabilitySettings {
  model::AvailabilityMode mode = model::AvailabilityMode::kNone;
  std::optional<ReplicationRole> replication;
  std::optional<std::string> group;
  std::optional<std::vector<DcMember>> members;  // present exactly when group is
  std::optional<AvailabilityListener> listener;
  WriteAckSettings write_ack;
  std::optional<ReadThroughSettings> read_through;
};

// ---- blob storage ----

struct FilesystemBlobs {};
struct S3Config {
  std::string endpoint;  // parsed URL whose path ends with '/'
  std::string bucket;
  std::string prefix;  // without leading or trailing '/'
  std::string region;
  Seconds request_timeout{30};
  std::uint32_t max_retries = 3;
  std::uint64_t multipart_threshold = 16777216;
  std::uint64_t part_size = 16777216;
  std::size_t upload_concurrency = 4;
  bool path_style = false;
  bool conditional_writes = true;
  bool checksum_writes = true;
};
using BlobStorageSetting = std::variant<FilesystemBlobs, S3Config>;

// ---- jobs ----

// A job contributed by an ecosystem adapter; shared and immutable.
class EcosystemJob {
 public:
  virtual ~EcosystemJob() = default;
  virtual std::string kind_name() const = 0;
  // The ecosystem the job belongs to.
  virtual std::string ecosystem() const = 0;
};

struct CacheMaintenanceJob {};
// A job of the distributed layer: its kind and its one per-pass parameter
// (the copy's concurrency; 256 for placement reconciliation and reclamation).
struct DistributedJob {
  std::string kind;
  std::uint32_t parameter = 0;
};
struct EcosystemScheduledJob {
  std::string ecosystem;
  std::shared_ptr<const EcosystemJob> job;
};
using ScheduledJob = std::variant<CacheMaintenanceJob, DistributedJob, EcosystemScheduledJob>;

struct JobSchedule {
  ScheduledJob job;
  Seconds interval{60};
  std::string kind_name() const;
};

struct JobsSettings {
  model::JobsMode mode = model::JobsMode::kLocal;
  std::vector<JobSchedule> schedule{JobSchedule{CacheMaintenanceJob{}, Seconds{60}}};
};

// ---- the root ----

struct ResolvedConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 4433;
  std::filesystem::path data_dir = "didiz-data";
  std::optional<std::string> writer_identity;
  std::optional<std::string> node_identity;
  bool offline = false;
  bool read_only = false;
  std::int64_t cache_ttl_secs = 300;
  std::int64_t max_stale_secs = 300;
  std::uint64_t hot_cache_bytes = 268435456;
  std::optional<std::filesystem::path> netrc;
  std::optional<std::uint32_t> usage_retention_days;

  std::vector<ResolvedIndex> indexes;
  log::LogSettings log;
  RateLimitSettings rate_limit;
  AuthSettings auth;
  TlsSetting tls = PlainHttp{};
  AvailabilitySettings availability;
  BlobStorageSetting blob = FilesystemBlobs{};
  JobsSettings jobs;
};

// "none", "dc", "ha".
std::string_view mode_name(model::AvailabilityMode mode);
// True for dc_copy, placement_reconcile, reclamation and authority_drain.
bool is_distributed_job_kind(std::string_view kind);

}  // namespace didiz::config::resolve
