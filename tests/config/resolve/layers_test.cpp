// Layering of defaults, file, DIDIZ_ variables and flags, and the environment
// layer's reading rules.

#include <gtest/gtest.h>

#include "config/resolve/resolve_support.hpp"

namespace didiz::config::resolve {
namespace {

using test_support::env_of;
using test_support::failure_of;
using test_support::FakeRegistration;
using test_support::resolve_text;

TEST(Layers, NothingGivenYieldsTheDefaults) {
  auto r = resolve_config(CommandLineLayer{}, {}, env_of({}));
  ASSERT_TRUE(r) << r.error().message();
  const ResolvedConfig& c = r->config;
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 4433);
  EXPECT_EQ(c.data_dir, "didiz-data");
  EXPECT_EQ(c.cache_ttl_secs, 300);
  EXPECT_EQ(c.max_stale_secs, 300);
  EXPECT_EQ(c.hot_cache_bytes, 268435456u);
  EXPECT_EQ(c.log.level, "info");
  EXPECT_EQ(c.rate_limit.metadata.requests, 1200u);
  EXPECT_EQ(c.auth.token_ttl_secs, 300);
  EXPECT_TRUE(c.auth.default_anonymous_read);
  EXPECT_TRUE(std::holds_alternative<PlainHttp>(c.tls));
  EXPECT_TRUE(std::holds_alternative<FilesystemBlobs>(c.blob));
  EXPECT_EQ(c.availability.write_ack.policy, model::WriteAckPolicy::kLocal);
  ASSERT_EQ(c.jobs.schedule.size(), 1u);
  EXPECT_EQ(c.jobs.schedule[0].kind_name(), "cache_maintenance");
  EXPECT_EQ(c.jobs.schedule[0].interval, Seconds(60));
  EXPECT_TRUE(c.indexes.empty());
}

TEST(Layers, EachLaterLayerWinsKeyByKey) {
  CommandLineLayer flags;
  flags.port = 9000;
  flags.log_level = "warn";
  auto r = resolve_text("host = \"0.0.0.0\"\nport = 1000\noffline = true\ncache_ttl_secs = 7\n[log]\nlevel = \"error\"\n", {},
                        {{"DIDIZ_PORT", "+8080"}, {"DIDIZ_OFFLINE", "false"}, {"DIDIZ_LOG_LEVEL", "debug"},
                         {"DIDIZ_LOG_FORMAT", "JSON"}, {"DIDIZ_HOST", ""}},
                        flags);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->config.host, "0.0.0.0");  // an empty variable is unset
  EXPECT_EQ(r->config.port, 9000);
  EXPECT_FALSE(r->config.offline);
  EXPECT_EQ(r->config.cache_ttl_secs, 7);
  EXPECT_EQ(r->config.log.level, "warn");
  EXPECT_EQ(r->config.log.format, log::LogFormat::Json);
}

TEST(Layers, FlagsOnlyTurnSwitchesOnAndEmptyFlagTextIsAValue) {
  CommandLineLayer flags;
  flags.host = "";
  auto r = resolve_text("", {}, {{"DIDIZ_OFFLINE", "true"}, {"DIDIZ_READ_ONLY", "true"}}, flags);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->config.offline);
  EXPECT_TRUE(r->config.read_only);
  EXPECT_EQ(r->config.host, "");
}

TEST(Layers, EnvironmentValuesReadOrFailWithTheVariableNamed) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"DIDIZ_PORT", "-1"}}, "invalid environment variable DIDIZ_PORT: invalid digit found in string"},
      {{{"DIDIZ_PORT", "65536"}}, "invalid environment variable DIDIZ_PORT: number too large to fit in target type"},
      {{{"DIDIZ_PORT", " 80"}}, "invalid environment variable DIDIZ_PORT: invalid digit found in string"},
      {{{"DIDIZ_PORT", "+"}}, "invalid environment variable DIDIZ_PORT: invalid digit found in string"},
      {{{"DIDIZ_CACHE_TTL_SECS", "-9223372036854775809"}},
       "invalid environment variable DIDIZ_CACHE_TTL_SECS: number too small to fit in target type"},
      {{{"DIDIZ_HOT_CACHE_BYTES", "18446744073709551616"}},
       "invalid environment variable DIDIZ_HOT_CACHE_BYTES: number too large to fit in target type"},
      {{{"DIDIZ_USAGE_RETENTION_DAYS", "0x10"}},
       "invalid environment variable DIDIZ_USAGE_RETENTION_DAYS: invalid digit found in string"},
      {{{"DIDIZ_OFFLINE", "TRUE"}}, "invalid environment variable DIDIZ_OFFLINE: provided string was not `true` or `false`"},
      {{{"DIDIZ_READ_ONLY", "1"}}, "invalid environment variable DIDIZ_READ_ONLY: provided string was not `true` or `false`"},
      {{{"DIDIZ_LOG_SINK", "console"}}, "invalid environment variable DIDIZ_LOG_SINK: invalid variant: console"},
      {{{"DIDIZ_LOG_FORMAT", "text"}}, "invalid environment variable DIDIZ_LOG_FORMAT: invalid variant: text"},
      // Only the first bad variable in the fixed order is reported.
      {{{"DIDIZ_LOG_SINK", "console"}, {"DIDIZ_OFFLINE", "yes"}},
       "invalid environment variable DIDIZ_OFFLINE: provided string was not `true` or `false`"},
      // Reading passes; the finished configuration refuses the value.
      {{{"DIDIZ_CACHE_TTL_SECS", "-5"}}, "`cache_ttl_secs` must be non-negative, got -5"},
      {{{"DIDIZ_MAX_STALE_SECS", "-1"}}, "`max_stale_secs` must be non-negative, got -1"},
  };
  for (const auto& [env, message] : cases) {
    auto r = resolve_config(CommandLineLayer{}, {}, env_of(env));
    EXPECT_EQ(failure_of(r), message) << message;
  }
}

TEST(Layers, EnvironmentValuesThatAreNotUtf8CountAsNotSetWithAWarning) {
  const std::string bad("d\xff", 2);
  auto r = resolve_text("data_dir = \"from-file\"\nport = 1000\n", {},
                        {{"DIDIZ_DATA_DIR", bad}, {"DIDIZ_PORT", "\xc3"}, {"DIDIZ_HOST", "::1"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->config.data_dir, "from-file");
  EXPECT_EQ(r->config.port, 1000);
  EXPECT_EQ(r->config.host, "::1");
  // In the variables' fixed order.
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             "environment variable DIDIZ_PORT is not valid UTF-8 and is ignored",
                             "environment variable DIDIZ_DATA_DIR is not valid UTF-8 and is ignored"}));
  auto clean = resolve_config(CommandLineLayer{}, {}, env_of({{"DIDIZ_PORT", "80"}}));
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_TRUE(clean->warnings.empty());
}

TEST(Layers, EnvironmentSinkMatchesWithoutCaseAndAcceptsEverySink) {
  auto layer = environment_layer(env_of({{"DIDIZ_LOG_SINK", "JournalD"}, {"DIDIZ_PORT", "+8080"},
                                         {"DIDIZ_MAX_STALE_SECS", "-3"}, {"DIDIZ_NETRC", "n"}}));
  ASSERT_TRUE(layer) << layer.error().message();
  EXPECT_EQ(layer->log->sink, log::LogSink::Journald);
  EXPECT_EQ(layer->port, 8080);
  EXPECT_EQ(layer->max_stale_secs, -3);
  EXPECT_EQ(layer->netrc, "n");
  EXPECT_FALSE(layer->host);
}

TEST(Layers, FileFailuresNameThePathAsGiven) {
  CommandLineLayer flags;
  flags.config = "missing-didiz.toml";
  // The file is read before any variable: the bad port is never reported.
  auto r = resolve_config(flags, {}, env_of({{"DIDIZ_PORT", "x"}}));
  EXPECT_EQ(failure_of(r), "failed to read config file missing-didiz.toml: No such file or directory");
  EXPECT_EQ(r.error().kind(), kind_name(ConfigErrorKind::kRead));
  auto parse = resolve_text("port = \"80\"\n");
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().message().starts_with("failed to parse config file ")) << parse.error().message();
  EXPECT_NE(parse.error().message().find("invalid type: string \"80\", expected u16"), std::string::npos);
}

TEST(Layers, DefaultIndexesComeFromTheRegistrationsAndAFileListReplacesThem) {
  FakeRegistration py("pypi");
  py.defaults = {{"pypi", "pypi", DeclaredUpstream{"https://upstream.invalid/simple/"}},
                 {"hosted", "hosted", DeclaredHosted{}},
                 {"root-pypi", "root/pypi", DeclaredVirtual{{"hosted", "pypi"}, "hosted"}}};
  FakeRegistration oci("oci");
  oci.defaults = {{"images", "images", DeclaredHosted{}}};
  const EcosystemRegistration* regs[] = {&py, &oci};

  auto defaults = resolve_config(CommandLineLayer{}, regs, env_of({}));
  ASSERT_TRUE(defaults) << defaults.error().message();
  ASSERT_EQ(defaults->config.indexes.size(), 4u);
  const auto& cached = std::get<UpstreamBackedIndex>(defaults->config.indexes[0].kind);
  EXPECT_EQ(cached.upstreams.at(0).name, "primary");
  EXPECT_EQ(defaults->config.indexes[2].route, "root/pypi");
  EXPECT_EQ(std::get<VirtualIndex>(defaults->config.indexes[2].kind).write_target, "hosted");
  EXPECT_EQ(defaults->config.indexes[3].ecosystem, "oci");
  ASSERT_EQ(defaults->ecosystems.active.size(), 2u);
  EXPECT_EQ(defaults->ecosystems.active[0], &py);

  // Indexes of one ecosystem activate only it; listing oci first still keeps
  // registration order.
  auto only_oci = resolve_text("[[index]]\nname = \"a\"\necosystem = \"oci\"\nhosted = true\n", regs);
  ASSERT_TRUE(only_oci) << only_oci.error().message();
  ASSERT_EQ(only_oci->config.indexes.size(), 1u);
  ASSERT_EQ(only_oci->ecosystems.active.size(), 1u);
  EXPECT_EQ(only_oci->ecosystems.active[0], &oci);
  auto both = resolve_text(
      "[[index]]\nname = \"a\"\necosystem = \"oci\"\nhosted = true\n[[index]]\nname = \"b\"\nhosted = true\n", regs);
  ASSERT_TRUE(both) << both.error().message();
  ASSERT_EQ(both->ecosystems.active.size(), 2u);
  EXPECT_EQ(both->ecosystems.active[0], &py);
  EXPECT_EQ(both->config.indexes[1].ecosystem, "pypi");  // the first registration's id

  auto none = resolve_text("index = []\n", regs);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->config.indexes.empty());
  EXPECT_TRUE(none->ecosystems.active.empty());
}

TEST(Layers, WithoutAdaptersAnIndexNamesWhatIsMissing) {
  EXPECT_EQ(failure_of(resolve_text("[[index]]\nname = \"p\"\necosystem = \"pypi\"\nhosted = true\n")),
            "index p: ecosystem pypi is not installed");
  EXPECT_EQ(failure_of(resolve_text("[[index]]\nname = \"p\"\nhosted = true\n")),
            "index p: no ecosystem adapter is installed");
}

TEST(Layers, ListenAddressResolvesHostNamesAndReportsFailures) {
  ResolvedConfig config;
  config.host = "localhost";
  config.port = 4433;
  auto ok = resolve_listen_address(config);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->text == "127.0.0.1:4433" || ok->text == "[::1]:4433") << ok->text;
  config.host = "::1";
  auto v6 = resolve_listen_address(config);
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(v6->text, "[::1]:4433");
  // The configuration's own wording names the host as written.
  EXPECT_EQ(config_error::listen_address("h", 1, "address not available").message(),
            "`host` h with `port` 1 cannot resolve to a listen address: address not available");
}

}  // namespace
}  // namespace didiz::config::resolve
