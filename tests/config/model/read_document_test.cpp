// Whole documents: what each section reads into, and the forms the reading
// rules keep apart (absent, empty, false).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "config/model/partial_config.hpp"
#include "config/toml/parser.hpp"

namespace didiz::config::model {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string keys_of(const core::codec::TomlTable& table) {
  std::string out;
  for (const auto& e : table.entries()) out += (out.empty() ? "" : ",") + e.key;
  return out;
}

PartialConfig read_ok(std::string_view text) {
  auto r = read_partial_config(text);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().render());
  return r ? std::move(*r) : PartialConfig{};
}

TEST(ConfigReadDocument, EverySectionReads) {
  const auto text = read_file(std::filesystem::path(DIDIZ_SOURCE_DIR) / "tests/config/model/testdata/every_section.toml");
  ASSERT_FALSE(text.empty());
  auto r = read_partial_config(text);
  ASSERT_TRUE(r.has_value()) << r.error().render();
  const PartialConfig& c = *r;

  EXPECT_EQ(c.host, "::1");
  EXPECT_EQ(c.port, 4433);
  EXPECT_EQ(c.data_dir, std::filesystem::path("didiz-data"));
  EXPECT_EQ(c.cache_ttl_secs, -1);
  EXPECT_EQ(c.hot_cache_bytes, 18446744073709551615ULL);
  EXPECT_EQ(c.netrc, std::filesystem::path("~/.netrc"));  // no expansion
  EXPECT_EQ(c.usage_retention_days, 4294967295U);
  EXPECT_EQ(c.offline, false);

  ASSERT_TRUE(c.tls && c.acme);
  EXPECT_EQ(c.tls->key, std::filesystem::path("certs/server.key"));
  EXPECT_EQ(c.acme->cache_dir, std::filesystem::path("acme"));
  EXPECT_TRUE(c.acme->staging);

  ASSERT_TRUE(c.log);
  EXPECT_EQ(c.log->level, "info,didiz::http=debug");
  EXPECT_EQ(c.log->format, log::LogFormat::Json);
  EXPECT_EQ(c.log->sink, log::LogSink::File);

  ASSERT_TRUE(c.rate_limit);
  EXPECT_EQ(c.rate_limit->max_clients, 18446744073709551615ULL);
  ASSERT_EQ(c.rate_limit->trusted_proxies->size(), 2U);
  const IpNetwork& ten = c.rate_limit->trusted_proxies->at(0);
  EXPECT_EQ(ten.to_string(), "10.1.2.3/8");  // host bits kept as written
  const std::uint8_t inside[] = {10, 200, 0, 1};
  const std::uint8_t outside[] = {11, 0, 0, 1};
  const std::uint8_t mapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 9, 9, 9};
  EXPECT_TRUE(ten.contains(inside));
  EXPECT_FALSE(ten.contains(outside));
  EXPECT_TRUE(ten.contains(mapped));
  EXPECT_EQ(c.rate_limit->trusted_proxies->at(1).to_string(), "::1/128");
  EXPECT_EQ(c.rate_limit->listing->requests, 600U);
  EXPECT_EQ(c.rate_limit->metadata->requests, 300U);
  EXPECT_FALSE(c.rate_limit->metadata->window_secs);
  EXPECT_EQ(c.rate_limit->artifact->requests, 0U);
  ASSERT_TRUE(c.rate_limit->upload);
  EXPECT_FALSE(c.rate_limit->upload->requests);

  ASSERT_TRUE(c.auth);
  EXPECT_EQ(c.auth->token_ttl_secs, 600);
  EXPECT_EQ(keys_of(c.auth->extensions), "oidc_audience,trusted_publisher");
  ASSERT_EQ(c.auth->oidc_provider->size(), 1U);
  const RawOidcProvider& oidc = c.auth->oidc_provider->at(0);
  EXPECT_EQ(oidc.client_secret_env, "DIDIZ_OIDC_SECRET");
  EXPECT_EQ(oidc.clock_skew_secs, 0U);
  EXPECT_FALSE(oidc.subject_claim);
  ASSERT_EQ(oidc.group_mapping.size(), 2U);
  EXPECT_EQ(oidc.group_mapping[1].role, GrantRole::kRepositoryPublisher);
  EXPECT_EQ(oidc.group_mapping[1].repository, "ml");
  const RawLdapProvider& ldap = c.auth->ldap_provider->at(0);
  EXPECT_EQ(ldap.mode, LdapBindMode::kServiceSearch);
  EXPECT_EQ(ldap.max_connections, 4294967295U);
  EXPECT_EQ(ldap.group_mapping.at(0).role, GrantRole::kOperator);

  ASSERT_TRUE(c.availability);
  const RawAvailability& av = *c.availability;
  EXPECT_EQ(av.mode, AvailabilityMode::kDc);
  ASSERT_TRUE(av.replication && std::holds_alternative<RawReplica>(*av.replication));
  EXPECT_EQ(std::get<RawReplica>(*av.replication).page_size, 1000U);
  ASSERT_EQ(av.member->size(), 2U);
  EXPECT_EQ(av.member->at(1).role, NodeRole::kReplica);
  EXPECT_EQ(av.listener->tls->cert, std::filesystem::path("certs/listener.pem"));
  EXPECT_EQ(av.listener->allow_remote_plaintext, false);
  EXPECT_EQ(av.write_ack->policy, WriteAckPolicy::kEverywhere);
  EXPECT_EQ(av.read_through->concurrency->value.value, 16U);
  EXPECT_EQ(av.read_through->trip_after, 0U);
  EXPECT_EQ(av.read_through->retry->base_ms, 1500U);
  EXPECT_EQ(av.read_through->retry->multiplier.value, 3U);

  ASSERT_TRUE(c.jobs);
  EXPECT_EQ(c.jobs->mode, JobsMode::kNone);
  ASSERT_EQ(c.jobs->schedule->size(), 2U);
  EXPECT_TRUE(c.jobs->schedule->at(0).parameters.empty());
  const RawJobSchedule& copy = c.jobs->schedule->at(1);
  EXPECT_EQ(copy.interval_secs, 18446744073709551615ULL);
  EXPECT_EQ(keys_of(copy.parameters), "concurrency,window");
  EXPECT_EQ(copy.parameters.find("concurrency")->value.as_integer().to_i64(), 4);
  EXPECT_EQ(copy.parameters.find("window")->value.as_table().find("start")->value.kind(),
            core::codec::TomlKind::kLocalTime);

  ASSERT_TRUE(c.blob && std::holds_alternative<RawS3Blob>(*c.blob));
  const RawS3Blob& s3 = std::get<RawS3Blob>(*c.blob);
  EXPECT_EQ(s3.prefix, "/didiz/");  // trimmed by validation, not here
  EXPECT_EQ(s3.max_retries, 0U);
  EXPECT_EQ(s3.part_size_bytes, 5368709120ULL);
  EXPECT_EQ(s3.conditional_writes, false);

  ASSERT_TRUE(c.index);
  ASSERT_EQ(c.index->size(), 3U);
  const RawIndex& pypi = c.index->at(0);
  EXPECT_EQ(pypi.upstream_concurrency->value, 10000000000000000000ULL);
  EXPECT_EQ(pypi.fallback, false);
  EXPECT_EQ(pypi.protected_.size(), 2U);  // duplicates kept
  EXPECT_EQ(pypi.pins.at("acme-lib"), "corp");
  EXPECT_EQ(pypi.policy.block_resources, std::vector<std::string>{"evil"});
  EXPECT_EQ(pypi.policy.max_artifact_size_bytes, 0U);  // zero is a limit, not absence
  EXPECT_FALSE(pypi.policy.max_accounted_bytes);
  EXPECT_EQ(pypi.policy.max_resources, 9223372036854775807ULL);
  EXPECT_TRUE(pypi.policy.quota_audit);
  // Rule keys are everything else, in byte order; a general key's look-alike is a rule.
  EXPECT_EQ(keys_of(pypi.policy.rules), "Quota_audit,fallback_mode,nested,pypi.fallback-mode");
  EXPECT_EQ(keys_of(pypi.policy.rules.find("nested")->value.as_table()), "a,b");
  EXPECT_EQ(keys_of(pypi.settings.table), "alpha,zeta");
  EXPECT_EQ(pypi.settings.table.find("alpha")->value.as_table().find("when")->value.kind(),
            core::codec::TomlKind::kOffsetDateTime);
  ASSERT_TRUE(pypi.prefetch);
  EXPECT_EQ(keys_of(pypi.prefetch->table), "packages");
  ASSERT_EQ(pypi.upstream.size(), 2U);
  EXPECT_EQ(pypi.upstream[0].trusted_hosts.size(), 2U);
  EXPECT_FALSE(pypi.upstream[0].username);
  const RawUpstream& corp = pypi.upstream[1];
  EXPECT_EQ(corp.password, "inline");  // every source is read; validation refuses the mix
  EXPECT_EQ(corp.password_file, std::filesystem::path("secrets/pw"));
  EXPECT_EQ(corp.credential_refresh_secs, 0U);
  EXPECT_EQ(corp.credential_failure, RawCredentialFailure::kAnonymous);
  ASSERT_TRUE(corp.credential_exec);
  EXPECT_EQ(corp.credential_exec->argv.size(), 3U);
  EXPECT_EQ(corp.credential_exec->timeout_secs, 301U);  // range checked by validation
  EXPECT_EQ(corp.credential_exec->failure, RawCredentialFailure::kFail);
  ASSERT_EQ(pypi.access_token.size(), 1U);
  EXPECT_EQ(pypi.access_token[0].actions,
            (std::vector<TokenAction>{TokenAction::kRead, TokenAction::kWrite, TokenAction::kRead}));
  EXPECT_EQ(pypi.access_token[0].expires_at, "2027-01-01T00:00:00Z");
  EXPECT_EQ(pypi.webhook.at(0).secret_env, "HOOK_SECRET");
  EXPECT_FALSE(pypi.layers);
  EXPECT_FALSE(pypi.hosted);

  const RawIndex& hosted = c.index->at(1);
  EXPECT_EQ(hosted.route, "local/hosted");
  EXPECT_EQ(hosted.volatile_, false);
  ASSERT_TRUE(hosted.prefetch);
  EXPECT_TRUE(hosted.prefetch->table.empty());
  ASSERT_TRUE(hosted.layers);
  EXPECT_TRUE(hosted.layers->empty());
  EXPECT_TRUE(hosted.policy.rules.empty());

  const RawIndex& root = c.index->at(2);
  EXPECT_EQ(*root.layers, (std::vector<std::string>{"hosted", "pypi"}));
  EXPECT_EQ(root.write_target, "hosted");
  EXPECT_FALSE(root.prefetch);
}

TEST(ConfigReadDocument, AbsentEmptyAndAlternativeForms) {
  // Nothing but comments: every section absent.
  PartialConfig empty = read_ok("# nothing configured\n\n");
  EXPECT_FALSE(empty.host || empty.port || empty.index || empty.log || empty.auth || empty.blob || empty.jobs);

  PartialConfig dotted = read_ok("log.level = \"debug\"");
  PartialConfig table = read_ok("[log]\nlevel = \"debug\"");
  ASSERT_TRUE(dotted.log && table.log);
  EXPECT_EQ(dotted.log->level, table.log->level);
  EXPECT_FALSE(dotted.log->format);

  PartialConfig no_indexes = read_ok("index = []");
  ASSERT_TRUE(no_indexes.index);
  EXPECT_TRUE(no_indexes.index->empty());

  PartialConfig minimal = read_ok("[[index]]\nname = \"\"\n[[index.upstream]]\nname = \"u\"\nurl = \"x\"");
  const RawIndex& only = minimal.index->at(0);
  EXPECT_EQ(only.name, "");
  EXPECT_TRUE(only.policy.allow_resources.empty() && only.policy.rules.empty() && !only.policy.quota_audit);
  EXPECT_TRUE(only.settings.table.empty() && only.pins.empty() && only.access_token.empty());
  EXPECT_FALSE(only.fallback || only.prefetch || only.layers || only.upstream_concurrency);
  EXPECT_TRUE(only.upstream.at(0).trusted_hosts.empty());

  PartialConfig exec = read_ok(
      "[[index]]\nname = \"a\"\n[[index.upstream]]\nname = \"u\"\nurl = \"x\"\n[index.upstream.credential_exec]\n");
  ASSERT_TRUE(exec.index->at(0).upstream.at(0).credential_exec);
  EXPECT_TRUE(exec.index->at(0).upstream.at(0).credential_exec->argv.empty());

  PartialConfig jobs = read_ok("[jobs]\nschedule = []");
  ASSERT_TRUE(jobs.jobs->schedule);
  EXPECT_TRUE(jobs.jobs->schedule->empty());
  EXPECT_FALSE(jobs.jobs->mode);

  // A filesystem backend ignores keys it does not use.
  PartialConfig fs = read_ok("[blob]\nbackend = \"filesystem\"\nbucket = \"ignored\"");
  ASSERT_TRUE(fs.blob);
  EXPECT_TRUE(std::holds_alternative<RawFilesystemBlob>(*fs.blob));

  PartialConfig acme = read_ok("[acme]\ncontact = \" \"");
  EXPECT_TRUE(acme.acme->domains.empty());
  EXPECT_FALSE(acme.acme->cache_dir);
  EXPECT_FALSE(acme.acme->staging);

  // A misspelt auth key is kept for the second validation pass to judge.
  PartialConfig auth = read_ok("[auth]\ntoken_tll_secs = 30");
  EXPECT_EQ(keys_of(auth.auth->extensions), "token_tll_secs");
  EXPECT_FALSE(auth.auth->token_ttl_secs);

  // An enumeration may also be a one-key table naming its value.
  EXPECT_EQ(read_ok("[log]\nformat = { json = {} }").log->format, log::LogFormat::Json);

  // Extension values are kept whatever their size; job parameters must fit i64.
  PartialConfig wide = read_ok("[auth]\nx = 340282366920938463463374607431768211455");
  EXPECT_EQ(wide.auth->extensions.find("x")->value.as_integer().to_string(),
            "340282366920938463463374607431768211455");

  // The edges of the integer ranges.
  PartialConfig edges = read_ok("port = 0\nusage_retention_days = 0\nmax_stale_secs = -9223372036854775808");
  EXPECT_EQ(edges.port, 0);
  EXPECT_EQ(edges.max_stale_secs, INT64_MIN);
  EXPECT_EQ(read_ok("port = 0xFFFF").port, 65535);
  EXPECT_EQ(read_ok("[rate_limit]\nmax_clients = 18446744073709551615").rate_limit->max_clients,
            18446744073709551615ULL);
  EXPECT_EQ(read_ok("[[jobs.schedule]]\njob = \"x\"\ninterval_secs = 1\np = 9223372036854775807")
                .jobs->schedule->at(0)
                .parameters.find("p")
                ->value.as_integer()
                .to_i64(),
            INT64_MAX);
}

TEST(ConfigReadDocument, PolicySnapshotTableReadsBackEqual) {
  PartialConfig c = read_ok(
      "[[index]]\nname = \"a\"\n[index.policy]\nblock_resources = [\"x\"]\nmax_resources = 0\n"
      "quota_audit = true\nfallback_mode = \"strict\"\nallow_wheel_pythons = [\"cp312\"]");
  const PolicyConfig& policy = c.index->at(0).policy;
  auto table = policy_snapshot_table(policy);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(keys_of(*table),
            "allow_resources,allow_wheel_pythons,block_resources,fallback_mode,max_resources,protected_resources,"
            "quota_audit");
  // Written back under `policy`, the table reads to the same record.
  core::codec::TomlTable index;
  index.insert({"name", {}, core::codec::TomlValue::string("a")});
  index.insert({"policy", {}, core::codec::TomlValue::table(*table)});
  core::codec::TomlTable root;
  core::codec::TomlArray indexes;
  indexes.style = core::codec::TomlArrayStyle::kArrayOfTables;
  indexes.items.push_back(core::codec::TomlValue::table(index));
  root.insert({"index", {}, core::codec::TomlValue::array(indexes)});
  auto back = core::codec::read_toml<PartialConfig>(core::codec::TomlValue::table(root));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  const PolicyConfig& again = back->index->at(0).policy;
  EXPECT_EQ(again.block_resources, policy.block_resources);
  EXPECT_EQ(again.max_resources, 0U);
  EXPECT_TRUE(again.quota_audit);
  EXPECT_EQ(keys_of(again.rules), keys_of(policy.rules));

  PolicyConfig empty;
  EXPECT_EQ(keys_of(*policy_snapshot_table(empty)), "allow_resources,block_resources,protected_resources");
  PolicyConfig huge;
  huge.max_accounted_bytes = 9223372036854775808ULL;
  EXPECT_FALSE(policy_snapshot_table(huge).has_value());
}

TEST(ConfigReadFile, ReportsReadAndParseFailuresWithThePath) {
  const auto dir = std::filesystem::temp_directory_path() / ("didiz-config-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };

  auto good = read_config_file(write("good.toml", "port = 8080\n"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->port, 8080);

  const auto bad_utf8 = write("latin1.toml", "host = \"caf\xe9\"\n");
  auto r = read_config_file(bad_utf8);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "failed to read config file " + bad_utf8.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(r.error().kind(), kReadErrorKind);

  const auto missing = dir / "missing.toml";
  r = read_config_file(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to read config file " + missing.string() + ": No such file or directory");

  const auto bad_port = write("port.toml", "host = \"0.0.0.0\"\nport = 65536\n");
  r = read_config_file(bad_port);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), kParseErrorKind);
  EXPECT_EQ(r.error().message(), "failed to parse config file " + bad_port.string() +
                                     ": TOML parse error at line 2, column 8\n"
                                     "  |\n"
                                     "2 | port = 65536\n"
                                     "  |        ^^^^^\n"
                                     "invalid value: integer `65536`, expected u16");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace didiz::config::model
