// Command lines that parse, and the records they decode into.

#include <gtest/gtest.h>

#include "app/cli/cli_test_support.hpp"

namespace didiz::app::cli {
namespace {

using test_support::joined;
using test_support::run_cli;
using C = CliCommand;

RuntimeArgs with_data_dir(const char* dir) {
  RuntimeArgs r;
  r.data_dir = dir;
  return r;
}

RuntimeArgs with_verbose(std::uint8_t n) {
  RuntimeArgs r;
  r.verbose = n;
  return r;
}

AdministratorClientArgs client() {
  return AdministratorClientArgs{.server = "https://didiz.example", .user = "ada", .password_stdin = true};
}

const std::vector<std::string> kClient = {"--server", "https://didiz.example", "--user", "ada", "--password-stdin"};

std::vector<std::string> with_client(std::vector<std::string> head, std::vector<std::string> tail = {}) {
  head.insert(head.end(), kClient.begin(), kClient.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct Case {
  std::vector<std::string> args;
  CliCommand expected;
};

TEST(DecodeCli, CommandLinesDecodeIntoTheirRecords) {
  RuntimeArgs all;
  all.config = "didiz.toml";
  all.host = "::1";
  all.port = 8080;
  all.data_dir = "/var/lib/didiz";
  all.writer_identity = "w";
  all.node_identity = "n";
  all.offline = true;
  all.read_only = true;
  all.log_level = "warn";
  all.verbose = 2;
  all.log_format = LogFormat::kJson;
  all.log_sink = LogSink::kFile;
  all.log_file = "didiz.log";
  RuntimeArgs config_only;
  config_only.config = "didiz.toml";
  RuntimeArgs port_zero;
  port_zero.port = 0;
  RuntimeArgs port_max;
  port_max.port = 65535;
  RuntimeArgs port_plus;
  port_plus.port = 80;
  RuntimeArgs odd_bytes;
  odd_bytes.data_dir = std::filesystem::path("\xff\xfe");

  const Case cases[] = {
      {{"serve"}, C{C::Serve{}}},
      {{"serve", "--config", "didiz.toml", "--host", "::1", "--port", "8080", "--data-dir", "/var/lib/didiz",
        "--writer-identity", "w", "--node-identity", "n", "--offline", "--read-only", "--log-level", "warn", "-vv",
        "--log-format", "json", "--log-sink", "file", "--log-file", "didiz.log"},
       C{C::Serve{all}}},
      {{"serve", "-c", "didiz.toml"}, C{C::Serve{config_only}}},
      {{"serve", "-cdidiz.toml"}, C{C::Serve{config_only}}},
      {{"serve", "--config=didiz.toml"}, C{C::Serve{config_only}}},
      {{"serve", "--port", "0"}, C{C::Serve{port_zero}}},
      {{"serve", "--port", "65535"}, C{C::Serve{port_max}}},
      {{"serve", "--port=+80"}, C{C::Serve{port_plus}}},
      {{"serve", "-v"}, C{C::Serve{with_verbose(1)}}},
      {{"serve", "-v", "-v"}, C{C::Serve{with_verbose(2)}}},
      {{"serve", "--verbose", "--verbose"}, C{C::Serve{with_verbose(2)}}},
      {{"serve", "-vvv"}, C{C::Serve{with_verbose(3)}}},
      {{"serve", "--data-dir", "\xff\xfe"}, C{C::Serve{odd_bytes}}},
      {{"init", "--data-dir", "d"}, C{C::Init{with_data_dir("d")}}},
      {{"config", "check", "--data-dir", "d"}, C{C::Config{{ConfigCommand::Check{{with_data_dir("d")}}}}}},
      {{"config-snippet", "--base-url", "B", "--index", "pypi", "pip.conf"},
       C{C::ConfigSnippet{{.base_url = "B", .index = "pypi", .format = "pip.conf"}}}},
      {{"config-snippet", "pip.conf", "-c", "didiz.toml", "--index", "pypi", "--base-url", "B"},
       C{C::ConfigSnippet{{.config = "didiz.toml", .base_url = "B", .index = "pypi", .format = "pip.conf"}}}},
      {{"index", "list"}, C{C::Index{{IndexCommand::List{}}}}},
      {{"index", "list", "--ecosystem", "pypi"}, C{C::Index{{IndexCommand::List{{.ecosystem = "pypi"}}}}}},
      {{"index", "show", "pypi", "--data-dir", "d"},
       C{C::Index{{IndexCommand::Show{{.runtime = with_data_dir("d"), .index = "pypi"}}}}}},
      {{"openapi"}, C{C::Openapi{}}},
      {{"bootstrap-administrator", "Ada Admin", "--password-file", "secret"},
       C{C::BootstrapAdministrator{{.display_name = "Ada Admin", .password_file = "secret"}}}},
      {{"bootstrap-administrator", "--password-stdin", "ada"},
       C{C::BootstrapAdministrator{{.display_name = "ada", .password_stdin = true}}}},
      {with_client({"revocation", "list"}), C{C::Revocation{{RevocationCommand::List{{.client = client()}}}}}},
      {with_client({"revocation", "list"}, {"--status", "lifted", "--cursor", "c", "--limit", "+5"}),
       C{C::Revocation{{RevocationCommand::List{
           {.client = client(), .status = RevocationStatus::kLifted, .cursor = "c", .limit = 5}}}}}},
      {with_client({"revocation", "list"}, {"--limit", "500"}),
       C{C::Revocation{{RevocationCommand::List{{.client = client(), .limit = 500}}}}}},
      {with_client({"revocation", "put", "sha256:x"}, {"--reason", "leak"}),
       C{C::Revocation{{RevocationCommand::Put{{.client = client(), .digest = "sha256:x", .reason = "leak"}}}}}},
      {with_client({"revocation", "inspect"}, {"not a digest"}),
       C{C::Revocation{{RevocationCommand::Inspect{{.client = client(), .digest = "not a digest"}}}}}},
      {with_client({"revocation", "lift", "d"}),
       C{C::Revocation{{RevocationCommand::Lift{{.client = client(), .digest = "d"}}}}}},
      {{"job", "list"}, C{C::Job{{JobCommand::List{}}}}},
      {{"job", "show", "abc"}, C{C::Job{{JobCommand::Show{{.id = "abc"}}}}}},
      {{"job", "run", "--target", "t"}, C{C::Job{{JobCommand::Run{.target = "t"}}}}},
      {{"job", "run", "sync", "--target", "t", "--source", "s", "--item-limit", "+5", "--concurrency", "0",
        "--timeout-secs", "18446744073709551615"},
       C{C::Job{{JobCommand::Run{.command = "sync",
                                 .target = "t",
                                 .source = "s",
                                 .item_limit = 5,
                                 .concurrency = 0,
                                 .timeout_secs = 18446744073709551615ULL}}}}},
      {{"job", "reindex"}, C{C::Job{{JobCommand::Reindex{.chunk_size = 1000}}}}},
      {{"job", "reindex", "--chunk-size", "0"}, C{C::Job{{JobCommand::Reindex{.chunk_size = 0}}}}},
      {{"job", "repair-placements"}, C{C::Job{{JobCommand::RepairPlacements{.batch = 256}}}}},
      {{"job", "repair-placements", "--batch", "1001"}, C{C::Job{{JobCommand::RepairPlacements{.batch = 1001}}}}},
      {{"job", "drain", "--authority", "  "}, C{C::Job{{JobCommand::Drain{.authority = "  "}}}}},
      {{"writer", "claim"}, C{C::Writer{{WriterCommand::Claim{}}}}},
      {{"writer", "promote", "node-b", "--data-dir", "d"},
       C{C::Writer{{WriterCommand::Promote{{.runtime = with_data_dir("d"), .replacement = "node-b"}}}}}},
      {{"writer", "promote", ""}, C{C::Writer{{WriterCommand::Promote{{.replacement = ""}}}}}},
      {{"writer", "promote", "--", "--x"}, C{C::Writer{{WriterCommand::Promote{{.replacement = "--x"}}}}}},
      {{"writer", "promote", "-5"}, C{C::Writer{{WriterCommand::Promote{{.replacement = "-5"}}}}}},
      {{"mirror", "sync", "main"}, C{C::Mirror{{MirrorCommand::Sync{{{.index = "main"}}}}}}},
      {{"mirror", "plan", "main", "--option", "a=1", "--option=b=2", "--option", "a=3"},
       C{C::Mirror{{MirrorCommand::Plan{{{.index = "main", .overrides = {"a=1", "b=2", "a=3"}}}}}}}},
      {{"mirror", "verify", "main", "-v"},
       C{C::Mirror{{MirrorCommand::Verify{{{.runtime = with_verbose(1), .index = "main"}}}}}}},
      {{"cache", "list"}, C{C::Cache{{CacheCommand::List{}}}}},
      {{"cache", "list", "--index", "i", "--resource", "r", "--digest", "d", "--stale", "--min-age-secs", "+30",
        "--min-size-bytes", "18446744073709551615"},
       C{C::Cache{{CacheCommand::List{{.index = "i",
                                       .resource = "r",
                                       .digest = "d",
                                       .stale = true,
                                       .min_age_secs = 30,
                                       .min_size_bytes = 18446744073709551615ULL}}}}}},
      {{"cache", "size"}, C{C::Cache{{CacheCommand::Size{}}}}},
      {{"cache", "fsck", "--data-dir", "d"}, C{C::Cache{{CacheCommand::Fsck{{with_data_dir("d")}}}}}},
      {{"cache", "repair", "--yes"}, C{C::Cache{{CacheCommand::Repair{{.yes = true}}}}}},
      {{"cache", "purge", "resource", "--index", "main", "--resource", "flask"},
       C{C::Cache{{CacheCommand::Purge{{CachePurgeCommand::Resource{{.index = "main", .resource = "flask"}}}}}}}},
      {{"cache", "purge", "orphaned-blobs", "--yes"},
       C{C::Cache{{CacheCommand::Purge{{CachePurgeCommand::OrphanedBlobs{{.yes = true}}}}}}}},
      {{"backup", "create", "/b", "--data-dir", "d"},
       C{C::Backup{{BackupCommand::Create{{.runtime = with_data_dir("d"), .path = "/b"}}}}}},
      {{"backup", "verify", "/backups/a"}, C{C::Backup{{BackupCommand::Verify{{"/backups/a"}}}}}},
      {{"restore", "--data-dir", "/srv/data", "/backups/a"},
       C{C::Restore{{.path = "/backups/a", .data_dir = "/srv/data"}}}},
      {{"restore", "/backups/a", "--data-dir", "/srv/data", "--force"},
       C{C::Restore{{.path = "/backups/a", .data_dir = "/srv/data", .force = true}}}},
      {{"import-dir", "main", "./dist"}, C{C::ImportDir{{.index = "main", .dir = "./dist"}}}},
      {{"import-dir", "", "./dist"}, C{C::ImportDir{{.index = "", .dir = "./dist"}}}},
      {{"policy", "dry-run"}, C{C::Policy{{PolicyCommand::DryRun{}}}}},
      {{"policy", "dry-run", "--index", "i", "--resource", "r"},
       C{C::Policy{{PolicyCommand::DryRun{{.index = "i", .resource = "r"}}}}}},
      {{"quota", "list"}, C{C::Quota{{QuotaCommand::List{}}}}},
      {{"quota", "inspect", "--index", "main"}, C{C::Quota{{QuotaCommand::Inspect{{.index = "main"}}}}}},
      {{"retention", "dry-run", "--index", "main", "--limit", "+25", "--rules", "r.toml", "--cursor", "c"},
       C{C::Retention{
           {RetentionCommand::DryRun{{.index = "main", .rules = "r.toml", .limit = 25, .cursor = "c"}}}}}},
      {{"retention", "export", "--index", "main", "--cursor", "c"},
       C{C::Retention{{RetentionCommand::Export{{.index = "main", .cursor = "c"}}}}}},
  };
  for (const auto& c : cases) {
    auto decoded = run_cli(c.args);
    ASSERT_TRUE(decoded) << joined(c.args) << "\n" << decoded.error().output.plain();
    EXPECT_TRUE(decoded->command == c.expected) << joined(c.args);
  }
}

TEST(RuntimeArgs, CommandLineLogLevel) {
  struct LevelCase {
    std::vector<std::string> args;
    std::optional<std::string> level;
  };
  const LevelCase cases[] = {
      {{"serve"}, std::nullopt},
      {{"serve", "-v"}, "debug"},
      {{"serve", "-vv"}, "trace"},
      {{"serve", "-vvv"}, "trace"},
      {{"serve", "--log-level", "warn", "-vv"}, "warn"},
  };
  for (const auto& c : cases) {
    auto decoded = run_cli(c.args);
    ASSERT_TRUE(decoded) << joined(c.args);
    EXPECT_EQ(std::get<C::Serve>(decoded->command.value).runtime.command_line_log_level(), c.level)
        << joined(c.args);
  }
}

TEST(RuntimeArgs, VerboseSaturatesAtTheByteLimit) {
  const std::vector<std::string> args = {"serve", "-" + std::string(300, 'v')};
  auto decoded = run_cli(args);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<C::Serve>(decoded->command.value).runtime.verbose, 255);
}

TEST(ValueEnums, ExactOnTheCommandLineCaseInsensitiveForTheEnvironment) {
  EXPECT_EQ(parse_exact<LogFormat>("json"), LogFormat::kJson);
  EXPECT_EQ(parse_exact<LogFormat>("JSON"), std::nullopt);
  EXPECT_EQ(parse_ignore_case<LogFormat>("JSON"), LogFormat::kJson);
  EXPECT_EQ(parse_ignore_case<LogSink>("JournalD"), LogSink::kJournald);
  EXPECT_EQ(parse_ignore_case<LogSink>("journal"), std::nullopt);
  EXPECT_EQ(to_text(RevocationStatus::kLifted), "lifted");
}

TEST(ProgramName, LastPlainPathComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/didiz", "didiz"},  {"./build/didiz-dev", "didiz-dev"}, {"didiz.exe", "didiz.exe"},
      {"/opt/didiz/", "didiz"},     {"/", "didiz"},                    {"", "didiz"},
      {"/tmp/..", "didiz"},         {"bin/\xff", "didiz"},
  };
  for (const auto& [argv0, expected] : cases) EXPECT_EQ(program_name(argv0), expected) << argv0;
}

}  // namespace
}  // namespace didiz::app::cli
