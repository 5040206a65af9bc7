// Faults of configuration texts: each case gives the text, the exact message,
// and where the error points (line, column, and the key path).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/model/partial_config.hpp"
#include "config/toml/render_error.hpp"

namespace didiz::config::model {
namespace {

struct FaultCase {
  const char* text;
  const char* message;
  std::size_t line;
  std::size_t column;
  const char* path;  // the key path joined with '.', checked when not null
};

constexpr const char* kRootKeys =
    "one of `host`, `port`, `data_dir`, `writer_identity`, `node_identity`, `offline`, `read_only`, "
    "`cache_ttl_secs`, `hot_cache_bytes`, `netrc`, `max_stale_secs`, `usage_retention_days`, `index`, `tls`, "
    "`acme`, `log`, `rate_limit`, `auth`, `availability`, `jobs`, `blob`";

void expect_fault(const FaultCase& c) {
  auto r = read_partial_config(c.text);
  ASSERT_FALSE(r.has_value()) << c.text;
  const auto& fault = r.error().fault;
  EXPECT_EQ(fault.message, c.message) << c.text;
  ASSERT_TRUE(fault.span.has_value()) << c.text << "\n" << fault.message;
  const auto lc = toml::line_column(c.text, fault.span->begin);
  EXPECT_EQ(lc.line, c.line) << c.text;
  EXPECT_EQ(lc.column, c.column) << c.text;
  if (c.path != nullptr) {
    std::string joined;
    for (const auto& k : fault.key_path) joined += (joined.empty() ? "" : ".") + k;
    EXPECT_EQ(joined, c.path) << c.text;
  }
}

TEST(ConfigReadFaults, TopLevelKeys) {
  const std::string unknown_host = std::string("unknown field `Host`, expected ") + kRootKeys;
  const FaultCase cases[] = {
      {"port = 65536", "invalid value: integer `65536`, expected u16", 1, 8, "port"},
      {"port = -1", "invalid value: integer `-1`, expected u16", 1, 8, "port"},
      {"port = \"4433\"", "invalid type: string \"4433\", expected u16", 1, 8, "port"},
      {"port = 4433.0", "invalid type: floating point `4433.0`, expected u16", 1, 8, "port"},
      {"port = 340282366920938463463374607431768211455",
       "invalid type: integer `340282366920938463463374607431768211455` as u128, expected u16", 1, 8, "port"},
      {"usage_retention_days = 4294967296", "invalid value: integer `4294967296`, expected u32", 1, 24, nullptr},
      {"cache_ttl_secs = 9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64", 1, 18, nullptr},
      {"hot_cache_bytes = \"1GiB\"", "invalid type: string \"1GiB\", expected u64", 1, 19, nullptr},
      {"hot_cache_bytes = 18446744073709551616",
       "invalid type: integer `18446744073709551616` as i128, expected u64", 1, 19, nullptr},
      {"offline = \"true\"", "invalid type: string \"true\", expected a boolean", 1, 11, nullptr},
      {"read_only = 1", "invalid type: integer `1`, expected a boolean", 1, 13, nullptr},
      {"data_dir = 7", "invalid type: integer `7`, expected path string", 1, 12, nullptr},
      {"Host = \"127.0.0.1\"", unknown_host.c_str(), 1, 1, "Host"},
      // Faults are met in key order, not line order.
      {"zzz = 1\nport = \"x\"", "invalid type: string \"x\", expected u16", 2, 8, "port"},
      {"host = 1979-05-27T07:32:00Z", "invalid type: map, expected a string", 1, 8, "host"},
      {"[index]\nname = \"x\"", "invalid type: map, expected a sequence", 1, 1, "index"},
      {"log = 1", "invalid type: integer `1`, expected struct PartialLogConfig", 1, 7, "log"},
      {"a = 1\na = 2", "duplicate key", 2, 1, ""},
  };
  for (const auto& c : cases) expect_fault(c);
}

TEST(ConfigReadFaults, IndexEntries) {
  const std::string index_keys =
      "one of `name`, `route`, `ecosystem`, `policy`, `settings`, `upstream`, `fallback`, `protected`, `pins`, "
      "`upstream_concurrency`, `offline`, `prefetch`, `hosted`, `volatile`, `layers`, `write_target`, "
      "`anonymous_read`, `access_token`, `webhook`";
  const std::string unknown_name = "unknown field `Name`, expected " + index_keys;
  const std::string unknown_dash = "unknown field `write-target`, expected " + index_keys;
  const FaultCase cases[] = {
      {"[[index]]\nroute = \"x\"", "missing field `name`", 1, 1, "index"},
      {"[[index]]\nname = \"a\"\nName = 1", unknown_name.c_str(), 3, 1, "index.Name"},
      {"[[index]]\nname = \"a\"\nwrite-target = \"b\"", unknown_dash.c_str(), 3, 1, nullptr},
      {"[[index]]\nname = \"a\"\n[index.upstream]\nname = \"u\"\nurl = \"x\"",
       "invalid type: map, expected a sequence", 3, 1, "index.upstream"},
      {"index = [{ name = \"a\", upstream = { name = \"u\", url = \"x\" } }]",
       "invalid type: map, expected a sequence", 1, 35, nullptr},
      {"index = [\"a\"]", "invalid type: string \"a\", expected struct RawIndex", 1, 10, nullptr},
      {"[[index]]\nname = \"a\"\nupstream_concurrency = -1", "invalid value: integer `-1`, expected usize", 3,
       24, nullptr},
      {"[[index]]\nname = \"a\"\nupstream_concurrency = 2.5",
       "invalid type: floating point `2.5`, expected usize", 3, 24, nullptr},
      {"[[index]]\nname = \"a\"\nhosted = \"yes\"", "invalid type: string \"yes\", expected a boolean", 3, 10,
       nullptr},
      {"[[index]]\nname = \"a\"\npins = { x = 1 }", "invalid type: integer `1`, expected a string", 3, 14,
       "index.pins.x"},
      {"[[index]]\nname = \"a\"\n[index.settings]\nbig = [1, 10000000000000000000]", "u64 value was too large",
       4, 11, nullptr},
      {"[[index]]\nname = \"a\"\npins = 1", "invalid type: integer `1`, expected a map", 3, 8, nullptr},
      {"[[index]]\nname = \"a\"\nsettings = 1", "invalid type: integer `1`, expected a map", 3, 12, nullptr},
      {"[[index]]\nname = \"a\"\nprefetch = 1", "invalid type: integer `1`, expected struct RawPrefetchConfig",
       3, 12, nullptr},
      {"[[index]]\nname = \"a\"\n[[index.access_token]]\nname = \"t\"\nactions = [\"read\", \"admin\"]",
       "unknown variant `admin`, expected one of `read`, `write`, `delete`", 5, 20, nullptr},
      {"[[index]]\nname = \"a\"\n[[index.access_token]]\nname = \"t\"\nactions = \"read\"",
       "invalid type: string \"read\", expected a sequence", 5, 11, nullptr},
      {"[[index]]\nname = \"a\"\n[[index.access_token]]\nname = \"t\"\nexpires_at = 2027-01-01T00:00:00Z",
       "invalid type: map, expected a string", 5, 14, nullptr},
      {"[[index]]\nname = \"a\"\n[[index.webhook]]\nname = \"w\"", "missing field `url`", 3, 1, nullptr},
      {"[[index]]\nname = \"a\"\npolicy = \"strict\"", "[index.policy] must be a table", 3, 10,
       "index.policy"},
      {"[[index]]\nname = \"a\"\npolicy = [1, 2]", "[index.policy] must be a table", 3, 10, nullptr},
      {"[[index]]\nname = \"a\"\n[index.policy]\nmax_resources = 9223372036854775808", "u64 value was too large",
       3, 1, nullptr},
      {"[[index]]\nname = \"a\"\npolicy = { allow_resources = \"x\" }",
       "invalid type: string \"x\", expected a sequence\nin `allow_resources`", 3, 10, "index.policy"},
      {"[[index]]\nname = \"a\"\npolicy = { max_resources = -1 }",
       "invalid value: integer `-1`, expected u64\nin `max_resources`", 3, 10, nullptr},
  };
  for (const auto& c : cases) expect_fault(c);
}

TEST(ConfigReadFaults, Upstreams) {
  const std::string upstream_keys =
      "one of `name`, `url`, `artifact_url`, `trusted_hosts`, `username`, `password`, `password_file`, "
      "`password_env`, `token`, `token_file`, `token_env`, `credential_exec`, `credential_refresh_secs`, "
      "`credential_refresh_on_unauthorized`, `credential_failure`, `ca_file`, `client_cert_file`, "
      "`client_key_file`";
  const std::string unknown = "unknown field `mirror`, expected " + upstream_keys;
  const std::string first_unknown = "unknown field `aaa`, expected " + upstream_keys;
  const char* head = "[[index]]\nname = \"a\"\n[[index.upstream]]\n";
  const std::string texts[] = {
      std::string(head) + "artifact_url = \"x\"",
      std::string(head) + "name = \"u\"",
      std::string(head) + "name = \"u\"\nmirror = true",
      std::string(head) + "name = \"u\"\nzzz = 1\naaa = 2",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ncredential_refresh_secs = -1",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ncredential_refresh_secs = 1.5",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ncredential_failure = \"none\"",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ncredential_failure = \"Fail\"",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ncredential_failure = 1",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ntrusted_hosts = \"h\"",
      std::string(head) + "name = \"u\"\nurl = \"x\"\n[index.upstream.credential_exec]\nshell = true",
      std::string(head) + "name = \"u\"\nurl = \"x\"\ncredential_exec = \"/bin/helper\"",
  };
  const FaultCase cases[] = {
      {texts[0].c_str(), "missing field `name`", 3, 1, nullptr},
      {texts[1].c_str(), "missing field `url`", 3, 1, nullptr},
      {texts[2].c_str(), unknown.c_str(), 5, 1, "index.upstream.mirror"},
      {texts[3].c_str(), first_unknown.c_str(), 6, 1, nullptr},
      {texts[4].c_str(), "invalid value: integer `-1`, expected u64", 6, 27, nullptr},
      {texts[5].c_str(), "invalid type: floating point `1.5`, expected u64", 6, 27, nullptr},
      {texts[6].c_str(), "unknown variant `none`, expected `fail` or `anonymous`", 6, 22, nullptr},
      {texts[7].c_str(), "unknown variant `Fail`, expected `fail` or `anonymous`", 6, 22, nullptr},
      {texts[8].c_str(), "wanted string or table", 6, 22, nullptr},
      {texts[9].c_str(), "invalid type: string \"h\", expected a sequence", 6, 17, nullptr},
      {texts[10].c_str(),
       "unknown field `shell`, expected one of `argv`, `timeout_secs`, `environment`, `failure`", 7, 1,
       "index.upstream.credential_exec.shell"},
      {texts[11].c_str(), "invalid type: string \"/bin/helper\", expected struct RawCredentialExec", 6, 19,
       nullptr},
  };
  for (const auto& c : cases) expect_fault(c);
}

TEST(ConfigReadFaults, LogRateLimitAndJobs) {
  const FaultCase cases[] = {
      {"[log]\nformat = \"JSON\"", "unknown variant `JSON`, expected `pretty` or `json`", 2, 10, "log.format"},
      {"[log]\nsink = \"stderr\"",
       "unknown variant `stderr`, expected one of `stdout`, `file`, `journald`, `syslog`", 2, 8, nullptr},
      {"[log]\nsink = 1", "wanted string or table", 2, 8, nullptr},
      {"[log]\nfile = 1", "invalid type: integer `1`, expected path string", 2, 8, nullptr},
      {"[log]\nlevel = true", "invalid type: boolean `true`, expected a string", 2, 9, nullptr},
      {"[log]\ncolour = \"auto\"", "unknown field `colour`, expected one of `level`, `format`, `sink`, `file`", 2,
       1, "log.colour"},
      {"[rate_limit]\nmax_clients = -1", "invalid value: integer `-1`, expected u64", 2, 15,
       "rate_limit.max_clients"},
      {"[rate_limit]\nmax_clients = 18446744073709551616",
       "invalid type: integer `18446744073709551616` as i128, expected u64", 2, 15, nullptr},
      {"[rate_limit]\ntrusted_proxies = [\"10.0.0.1\"]", "invalid IP address syntax", 2, 20, nullptr},
      {"[rate_limit]\ntrusted_proxies = [\"10.0.0.0/8\", \"10.0.0.0/33\"]", "invalid IP address syntax", 2, 34,
       nullptr},
      {"[rate_limit]\ntrusted_proxies = [\"fd00::/129\"]", "invalid IP address syntax", 2, 20, nullptr},
      {"[rate_limit]\ntrusted_proxies = [\"10.0.0.0/8 \"]", "invalid IP address syntax", 2, 20, nullptr},
      {"[rate_limit]\ntrusted_proxies = [1]", "invalid type: integer `1`, expected IPv4 or IPv6 network address",
       2, 20, nullptr},
      {"[rate_limit]\ntrusted_proxies = \"10.0.0.0/8\"", "invalid type: string \"10.0.0.0/8\", expected a sequence",
       2, 19, nullptr},
      {"[rate_limit]\nenabled = \"yes\"", "invalid type: string \"yes\", expected a boolean", 2, 11, nullptr},
      {"[rate_limit.listing]\nburst = 5", "unknown field `burst`, expected `requests` or `window_secs`", 2, 1,
       "rate_limit.listing.burst"},
      {"[rate_limit]\nlisting = 1", "invalid type: integer `1`, expected struct PartialRouteLimit", 2, 11,
       nullptr},
      {"[rate_limit]\nsearch = {}",
       "unknown field `search`, expected one of `enabled`, `max_clients`, `trusted_proxies`, `listing`, "
       "`metadata`, `artifact`, `upload`, `admin`, `authentication`",
       2, 1, nullptr},
      {"[jobs]\nmode = \"Local\"", "unknown variant `Local`, expected `local` or `none`", 2, 8, nullptr},
      {"[jobs]\ntimezone = \"UTC\"", "unknown field `timezone`, expected `mode` or `schedule`", 2, 1, nullptr},
      {"[jobs.schedule]\njob = \"x\"\ninterval_secs = 1", "invalid type: map, expected a sequence", 1, 1,
       "jobs.schedule"},
      {"[jobs]\nschedule = [1]", "invalid type: integer `1`, expected struct RawJobSchedule", 2, 13, nullptr},
      {"[[jobs.schedule]]\nconcurrency = 4", "missing field `job`", 1, 1, nullptr},
      {"[[jobs.schedule]]\njob = \"cache_maintenance\"\ninterval = 60", "missing field `interval_secs`", 1, 1,
       nullptr},
      {"[[jobs.schedule]]\njob = \"x\"\ninterval_secs = -1", "invalid value: integer `-1`, expected u64", 3, 17,
       nullptr},
      {"[[jobs.schedule]]\njob = 5\ninterval_secs = 1", "invalid type: integer `5`, expected a string", 2, 7,
       nullptr},
      {"[[jobs.schedule]]\njob = \"x\"\ninterval_secs = 1\nconcurrency = 9223372036854775808",
       "u64 value was too large", 1, 1, nullptr},
      {"[[jobs.schedule]]\njob = \"x\"\ninterval_secs = 1\nconcurrency = 18446744073709551616",
       "invalid type: integer `18446744073709551616` as i128, expected any valid TOML value", 1, 1, nullptr},
  };
  for (const auto& c : cases) expect_fault(c);
}

TEST(ConfigReadFaults, TlsAuthAvailabilityAndBlob) {
  const FaultCase cases[] = {
      {"[tls]\ncertificate = \"c.pem\"", "unknown field `certificate`, expected `cert` or `key`", 2, 1, nullptr},
      {"[acme]\ndomains = \"example.org\"", "invalid type: string \"example.org\", expected a sequence", 2, 11,
       nullptr},
      {"tls = 1979-05-27", "invalid type: map, expected struct RawTls", 1, 7, nullptr},
      {"[auth]\ntoken_ttl_secs = \"300\"", "invalid type: string \"300\", expected i64", 2, 18, nullptr},
      {"[auth]\nsigning_key = 1", "invalid type: integer `1`, expected a string", 2, 15, nullptr},
      {"auth = 1", "invalid type: integer `1`, expected struct PartialAuthConfig", 1, 8, nullptr},
      {"[[auth.oidc_provider]]\nissuer = \"https://x\"", "missing field `id`", 1, 1, nullptr},
      {"[[auth.oidc_provider]]\nid = \"a\"\nissuer = \"https://x\"\nclient_id = \"c\"\nredirect_url = \"https://y\"",
       "unknown field `redirect_url`, expected one of `id`, `issuer`, `client_id`, `client_secret`, "
       "`client_secret_file`, `client_secret_env`, `redirect_uri`, `scopes`, `subject_claim`, "
       "`display_name_claim`, `groups_claim`, `clock_skew_secs`, `request_timeout_secs`, "
       "`trusted_endpoint_hosts`, `group_mapping`",
       5, 1, "auth.oidc_provider.redirect_url"},
      {"[[auth.ldap_provider]]\nid = \"l\"\nurl = \"ldap://x\"\nbase_dn = \"dc=x\"\nmode = \"direct_bind\"",
       "unknown variant `direct_bind`, expected `direct-bind` or `service-search`", 5, 8, nullptr},
      {"[[auth.ldap_provider]]\nid = \"l\"\nurl = \"ldap://x\"", "missing field `base_dn`", 1, 1, nullptr},
      {"[[auth.ldap_provider]]\nmax_connections = 4294967296",
       "invalid value: integer `4294967296`, expected u32", 2, 19, nullptr},
      {"[[auth.ldap_provider]]\nrequest_timeout_secs = -5", "invalid value: integer `-5`, expected u64", 2, 24,
       nullptr},
      {"[[auth.oidc_provider]]\n[[auth.oidc_provider.group_mapping]]\nrepository = \"r\"",
       "missing field `group`", 2, 1, nullptr},
      {"[[auth.oidc_provider]]\n[[auth.oidc_provider.group_mapping]]\ngroup = \"g\"\nrole = \"Administrator\"",
       "unknown variant `Administrator`, expected one of `administrator`, `repository_publisher`, "
       "`repository_reader`, `operator`",
       4, 8, nullptr},
      {"[availability]\nmode = \"HA\"", "unknown variant `HA`, expected one of `none`, `dc`, `ha`", 2, 8, nullptr},
      {"[[availability.member]]\nnode = \"n\"\ndc = \"d\"\naddress = \"http://h:1\"", "missing field `role`", 1, 1,
       nullptr},
      {"[[availability.member]]\nrole = \"Writer\"", "unknown variant `Writer`, expected `writer` or `replica`",
       2, 8, nullptr},
      {"[[availability.member]]\nport = 1", "unknown field `port`, expected one of `node`, `dc`, `address`, `role`",
       2, 1, nullptr},
      {"[availability.listener]\nbind = 4460", "invalid type: integer `4460`, expected a string", 2, 8, nullptr},
      {"[availability.listener.tls]\ncert = 1", "invalid type: integer `1`, expected path string", 2, 8,
       "availability.listener.tls.cert"},
      {"[availability.write_ack]\ntimeout = 1", "unknown field `timeout`, expected `policy` or `deadline-secs`", 2,
       1, nullptr},
      {"[availability.write_ack]\npolicy = \"Majority\"",
       "unknown variant `Majority`, expected one of `local`, `majority`, `everywhere`", 2, 10, nullptr},
      {"[availability.read-through]\nconcurrency = 0", "invalid value: integer `0`, expected a nonzero usize", 2,
       15, nullptr},
      {"[availability.read-through]\nprobe-timeout-secs = 0", "invalid value: integer `0`, expected a nonzero u64",
       2, 22, nullptr},
      {"[availability.read-through]\ntrip-after = 4294967296", "invalid value: integer `4294967296`, expected u32",
       2, 14, nullptr},
      {"[availability.read-through.retry]\nbase-ms = 1\nmultiplier = 2\nmax-delay-secs = 3",
       "missing field `max-attempts`", 1, 1, nullptr},
      {"[availability.read-through.retry]\nbase-ms = 1\nmultiplier = 0\nmax-delay-secs = 3\nmax-attempts = 1",
       "invalid value: integer `0`, expected a nonzero u32", 3, 14, nullptr},
      {"[availability]\nread_through = {}",
       "unknown field `read_through`, expected one of `mode`, `replication`, `group`, `member`, `listener`, "
       "`write_ack`, `read-through`",
       2, 1, nullptr},
      // The tagged sections (`replication`, `blob`): a fault inside the chosen
      // variant or in the tag points at that member; only a missing member
      // points at the section.
      {"[availability.replication]\nsource = \"s\"", "missing field `role`", 1, 1, nullptr},
      {"[availability.replication]\nrole = \"Primary\"", "unknown variant `Primary`, expected `primary` or `replica`",
       2, 8, "availability.replication.role"},
      {"[availability.replication]\nrole = \"primary\"\nsource = \"s\"\ntoken = \"t\"\npage_size = 5",
       "unknown field `page_size`, expected one of `source`, `token`, `token_file`", 5, 1,
       "availability.replication.page_size"},
      {"[availability.replication]\nrole = \"replica\"\ntoken = \"t\"", "missing field `upstream`", 1, 1, nullptr},
      {"[availability]\nreplication = 1", "invalid type: integer `1`, expected internally tagged enum RawReplication",
       2, 15, nullptr},
      {"blob = \"s3\"", "invalid type: string \"s3\", expected internally tagged enum RawBlobStorage", 1, 8, "blob"},
      {"[blob]\nbucket = \"b\"", "missing field `backend`", 1, 1, nullptr},
      {"[blob]\nbackend = \"S3\"", "unknown variant `S3`, expected `filesystem` or `s3`", 2, 11, "blob.backend"},
      {"[blob]\nbackend = \"s3\"\nregion = \"r\"", "missing field `endpoint`", 1, 1, nullptr},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"http://x\"\nbucket = \"b\"\nregion = \"r\"\nacl = \"private\"",
       "unknown field `acl`, expected one of `endpoint`, `bucket`, `region`, `prefix`, `path_style`, "
       "`timeout_secs`, `max_retries`, `multipart_threshold_bytes`, `part_size_bytes`, `upload_concurrency`, "
       "`conditional_writes`, `checksum_writes`",
       6, 1, "blob.acl"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"http://x\"\nbucket = \"b\"\nregion = \"r\"\nmax_retries = 4294967296",
       "invalid value: integer `4294967296`, expected u32", 6, 15, "blob.max_retries"},
  };
  for (const auto& c : cases) expect_fault(c);
}

}  // namespace
}  // namespace didiz::config::model
