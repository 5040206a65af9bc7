// Command lines that the parser refuses, with the exact report each gets, and
// the requests for help and version that end the parse.

#include <gtest/gtest.h>

#include "app/cli/cli_test_support.hpp"
#include "app/cli/help.hpp"
#include "app/cli/matches.hpp"

namespace didiz::app::cli {
namespace {

using test_support::joined;
using test_support::run_cli;

const std::vector<std::string> kClient = {"--server", "s", "--user", "u", "--password-stdin"};

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ErrorCase {
  std::vector<std::string> args;
  ParseErrorKind kind;
  // The report's lines before the blank line that precedes "Usage:".
  std::string message;
  std::string usage;
};

TEST(UsageErrors, ReportsCarryTheMessageTheUsageAndTheHelpPointer) {
  const std::string kServe = "didiz serve [OPTIONS]";
  const std::string kRevList = "didiz revocation list [OPTIONS] --server <URL> --user <USER> "
                               "<--password-stdin|--password-file <PATH>>";
  using K = ParseErrorKind;
  const ErrorCase cases[] = {
      {{"--port", "8080", "serve"}, K::kUnknownArgument, "unexpected argument '--port' found", "didiz <COMMAND>"},
      {{"--config", "didiz.toml", "serve"}, K::kUnknownArgument, "unexpected argument '--config' found",
       "didiz <COMMAND>"},
      {{"serve", "--version"}, K::kUnknownArgument,
       "unexpected argument '--version' found\n  tip: a similar argument exists: '--verbose'", kServe},
      {{"serve", "-V"}, K::kUnknownArgument, "unexpected argument '-V' found", kServe},
      {{"serve", "--prot", "1"}, K::kUnknownArgument,
       "unexpected argument '--prot' found\n  tip: a similar argument exists: '--port'", kServe},
      {{"serve", "--port", "65536"}, K::kInvalidValue,
       "invalid value '65536' for '--port <PORT>': the value must be at most 65535", kServe},
      {{"serve", "--port", "-1"}, K::kInvalidValue,
       "invalid value '-1' for '--port <PORT>': not an unsigned decimal integer", kServe},
      {{"serve", "--port", "abc"}, K::kInvalidValue,
       "invalid value 'abc' for '--port <PORT>': not an unsigned decimal integer", kServe},
      {{"serve", "--port="}, K::kInvalidValue, "invalid value '' for '--port <PORT>': not an unsigned decimal integer",
       kServe},
      {{"serve", "--port", "++1"}, K::kInvalidValue,
       "invalid value '++1' for '--port <PORT>': not an unsigned decimal integer", kServe},
      {{"serve", "--log-format", "JSON"}, K::kInvalidValue,
       "invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n  [possible values: pretty, json]", kServe},
      {{"serve", "--log-sink", "journal"}, K::kInvalidValue,
       "invalid value 'journal' for '--log-sink <LOG_SINK>'\n  [possible values: stdout, file, journald, syslog]",
       kServe},
      {{"serve", "--port", "1", "--port", "2"}, K::kArgumentUsedTwice,
       "the argument '--port <PORT>' cannot be used multiple times", kServe},
      {{"serve", "--host", "a", "--host", "b"}, K::kArgumentUsedTwice,
       "the argument '--host <HOST>' cannot be used multiple times", kServe},
      {{"serve", "--offline", "--offline"}, K::kArgumentUsedTwice,
       "the argument '--offline' cannot be used multiple times", kServe},
      {{"serve", "--port"}, K::kMissingValue, "a value is required for '--port <PORT>' but none was supplied",
       kServe},
      {{"serve", "--host", "--offline"}, K::kMissingValue,
       "a value is required for '--host <HOST>' but none was supplied", kServe},
      {{"serve", "--config", ""}, K::kInvalidValue,
       "invalid value '' for '--config <CONFIG>': a path must not be empty", kServe},
      {{"serve", "extra"}, K::kUnknownArgument, "unexpected argument 'extra' found", kServe},
      {{"serve", "--host", "\xff"}, K::kInvalidUtf8, "invalid UTF-8 was detected in one or more arguments", kServe},
      {{"\xff"}, K::kInvalidUtf8, "invalid UTF-8 was detected in one or more arguments", "didiz <COMMAND>"},
      {{"nope"}, K::kInvalidSubcommand, "unrecognized subcommand 'nope'", "didiz <COMMAND>"},
      {{"serv"}, K::kInvalidSubcommand, "unrecognized subcommand 'serv'\n  tip: a similar subcommand exists: 'serve'",
       "didiz <COMMAND>"},
      {{"cache", "show"}, K::kInvalidSubcommand, "unrecognized subcommand 'show'", "didiz cache <COMMAND>"},
      {{"cache", "--index", "x", "list"}, K::kUnknownArgument, "unexpected argument '--index' found",
       "didiz cache <COMMAND>"},
      {{"cache", "--"}, K::kMissingSubcommand,
       "'didiz cache' requires a subcommand but one was not provided\n"
       "  [subcommands: list, size, fsck, repair, purge, help]",
       "didiz cache <COMMAND>"},
      {{"help", "nope"}, K::kInvalidSubcommand, "unrecognized subcommand 'nope'", "didiz help [COMMAND]..."},
      {{"openapi", "--config", "didiz.toml"}, K::kUnknownArgument, "unexpected argument '--config' found",
       "didiz openapi"},
      {{"config-snippet", "--data-dir", "d", "--base-url", "u", "--index", "i", "f"}, K::kUnknownArgument,
       "unexpected argument '--data-dir' found\n  tip: to pass '--data-dir' as a value, use '-- --data-dir'",
       "didiz config-snippet [OPTIONS] --base-url <BASE_URL> --index <INDEX> <FORMAT>"},
      {{"config-snippet", "--index", "pypi", "pip.conf"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --base-url <BASE_URL>",
       "didiz config-snippet [OPTIONS] --base-url <BASE_URL> --index <INDEX> <FORMAT>"},
      {{"config-snippet", "--base-url", "u", "--index", "pypi"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  <FORMAT>",
       "didiz config-snippet [OPTIONS] --base-url <BASE_URL> --index <INDEX> <FORMAT>"},
      {{"index", "show"}, K::kMissingRequiredArgument, "the following required arguments were not provided:\n  <INDEX>",
       "didiz index show [OPTIONS] <INDEX>"},
      {{"index", "show", "a", "b"}, K::kUnknownArgument, "unexpected argument 'b' found",
       "didiz index show [OPTIONS] <INDEX>"},
      {{"index", "list", "--ecosystem", "pypi", "--ecosystem", "oci"}, K::kArgumentUsedTwice,
       "the argument '--ecosystem <ECOSYSTEM>' cannot be used multiple times", "didiz index list [OPTIONS]"},
      {{"bootstrap-administrator", "ada"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  <--password-stdin|--password-file <PATH>>",
       "didiz bootstrap-administrator [OPTIONS] <--password-stdin|--password-file <PATH>> <DISPLAY_NAME>"},
      {{"bootstrap-administrator", "--password-stdin", "--password-file", "p", "ada"}, K::kArgumentConflict,
       "the argument '--password-file <PATH>' cannot be used with '--password-stdin'",
       "didiz bootstrap-administrator [OPTIONS] <--password-stdin|--password-file <PATH>> <DISPLAY_NAME>"},
      {{"revocation", "list", "--password-stdin"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --server <URL>\n  --user <USER>", kRevList},
      {cat({"revocation", "list"}, cat(kClient, {"--status", "Active"})), K::kInvalidValue,
       "invalid value 'Active' for '--status <STATUS>'\n  [possible values: active, lifted]", kRevList},
      {cat({"revocation", "list"}, cat(kClient, {"--limit", "-1"})), K::kInvalidValue,
       "invalid value '-1' for '--limit <LIMIT>': not an unsigned decimal integer", kRevList},
      {cat({"revocation", "list", "--password-file", "p"}, kClient), K::kArgumentConflict,
       "the argument '--password-stdin' cannot be used with '--password-file <PATH>'", kRevList},
      {cat({"revocation", "put", "d"}, kClient), K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --reason <REASON>",
       "didiz revocation put --server <URL> --user <USER> --reason <REASON> "
       "<--password-stdin|--password-file <PATH>> <DIGEST>"},
      {{"job", "run", "cmd"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --target <TARGET>",
       "didiz job run [OPTIONS] --target <TARGET> [COMMAND]"},
      {{"job", "run", "--target", "t", "--item-limit", "1e3"}, K::kInvalidValue,
       "invalid value '1e3' for '--item-limit <ITEM_LIMIT>': not an unsigned decimal integer",
       "didiz job run [OPTIONS] --target <TARGET> [COMMAND]"},
      {{"job", "run", "--target", "t", "--timeout-secs", "18446744073709551616"}, K::kInvalidValue,
       "invalid value '18446744073709551616' for '--timeout-secs <TIMEOUT_SECS>': the value must be at most "
       "18446744073709551615",
       "didiz job run [OPTIONS] --target <TARGET> [COMMAND]"},
      {{"job", "show"}, K::kMissingRequiredArgument, "the following required arguments were not provided:\n  <ID>",
       "didiz job show [OPTIONS] <ID>"},
      {{"writer", "claim", "extra"}, K::kUnknownArgument, "unexpected argument 'extra' found",
       "didiz writer claim [OPTIONS]"},
      {{"writer", "promote"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  <REPLACEMENT>",
       "didiz writer promote [OPTIONS] <REPLACEMENT>"},
      {{"mirror", "plan"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  <INDEX>", "didiz mirror plan [OPTIONS] <INDEX>"},
      {{"mirror", "sync", "a", "b"}, K::kUnknownArgument, "unexpected argument 'b' found",
       "didiz mirror sync [OPTIONS] <INDEX>"},
      {{"mirror", "plan", "m", "--option"}, K::kMissingValue,
       "a value is required for '--option <KEY=VALUE>' but none was supplied", "didiz mirror plan [OPTIONS] <INDEX>"},
      {{"cache", "list", "--stale=true"}, K::kUnexpectedValue,
       "unexpected value 'true' for '--stale' found; no more were expected", "didiz cache list [OPTIONS]"},
      {{"cache", "list", "--min-age-secs", "-1"}, K::kInvalidValue,
       "invalid value '-1' for '--min-age-secs <MIN_AGE_SECS>': not an unsigned decimal integer",
       "didiz cache list [OPTIONS]"},
      {{"cache", "list", "--yes"}, K::kUnknownArgument, "unexpected argument '--yes' found",
       "didiz cache list [OPTIONS]"},
      {{"cache", "size", "--index", "main"}, K::kUnknownArgument, "unexpected argument '--index' found",
       "didiz cache size [OPTIONS]"},
      {{"cache", "purge", "resource", "--index", "main"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --resource <RESOURCE>",
       "didiz cache purge resource [OPTIONS] --index <INDEX> --resource <RESOURCE>"},
      {{"backup", "list"}, K::kInvalidSubcommand, "unrecognized subcommand 'list'", "didiz backup <COMMAND>"},
      {{"backup", "verify", "/b", "--config", "x"}, K::kUnknownArgument, "unexpected argument '--config' found",
       "didiz backup verify <PATH>"},
      {{"backup", "verify", ""}, K::kInvalidValue, "invalid value '' for '<PATH>': a path must not be empty",
       "didiz backup verify <PATH>"},
      {{"restore", "/b"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --data-dir <DATA_DIR>",
       "didiz restore [OPTIONS] --data-dir <DATA_DIR> <PATH>"},
      {{"restore", "/b", "--data-dir", "d", "--force=yes"}, K::kUnexpectedValue,
       "unexpected value 'yes' for '--force' found; no more were expected",
       "didiz restore [OPTIONS] --data-dir <DATA_DIR> <PATH>"},
      {{"import-dir", "main"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  <DIR>", "didiz import-dir [OPTIONS] <INDEX> <DIR>"},
      {{"import-dir", "main", "d", "extra"}, K::kUnknownArgument, "unexpected argument 'extra' found",
       "didiz import-dir [OPTIONS] <INDEX> <DIR>"},
      {{"retention", "export", "--index", "main", "--limit", "10"}, K::kUnknownArgument,
       "unexpected argument '--limit' found", "didiz retention export [OPTIONS] --index <INDEX>"},
      {{"quota", "inspect"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:\n  --index <INDEX>",
       "didiz quota inspect [OPTIONS] --index <INDEX>"},
      {{"quota", "show"}, K::kInvalidSubcommand, "unrecognized subcommand 'show'", "didiz quota <COMMAND>"},
  };
  for (const auto& c : cases) {
    auto result = run_cli(c.args);
    ASSERT_FALSE(result) << joined(c.args);
    const ParseError& e = result.error();
    EXPECT_EQ(e.kind, c.kind) << joined(c.args);
    EXPECT_EQ(e.exit_code(), 2) << joined(c.args);
    EXPECT_FALSE(e.to_stdout()) << joined(c.args);
    EXPECT_EQ(e.output.plain(), "error: " + c.message + "\n\nUsage: " + c.usage +
                                    "\n\nFor more information, try '--help'.\n")
        << joined(c.args);
  }
}

std::string help_of(const std::vector<std::string>& path) {
  const Command tree = build_command_tree();
  const Command* cmd = &tree;
  std::vector<std::string> names{"didiz"};
  for (const auto& p : path) {
    cmd = cmd->find_subcommand(p);
    names.push_back(p);
  }
  return render_help(*cmd, names).plain();
}

struct HelpCase {
  std::vector<std::string> args;
  ParseErrorKind kind;
  std::vector<std::string> help_of;  // path of the command whose help is printed
};

TEST(HelpRequests, EachEndsWithThatCommandsHelpOnTheRightStream) {
  using K = ParseErrorKind;
  const HelpCase cases[] = {
      {{}, K::kDisplayHelpOnMissing, {}},
      {{"-h"}, K::kDisplayHelp, {}},
      {{"--help"}, K::kDisplayHelp, {}},
      {{"help"}, K::kDisplayHelp, {}},
      {{"help", "serve"}, K::kDisplayHelp, {"serve"}},
      {{"help", "--help"}, K::kDisplayHelp, {"help"}},
      {{"serve", "--help"}, K::kDisplayHelp, {"serve"}},
      {{"serve", "--help", "--port", "abc"}, K::kDisplayHelp, {"serve"}},
      {{"help", "cache", "purge"}, K::kDisplayHelp, {"cache", "purge"}},
      {{"cache", "help", "list"}, K::kDisplayHelp, {"cache", "list"}},
      {{"config-snippet", "-h"}, K::kDisplayHelp, {"config-snippet"}},
      {{"config"}, K::kDisplayHelpOnMissing, {"config"}},
      {{"index"}, K::kDisplayHelpOnMissing, {"index"}},
      {{"revocation"}, K::kDisplayHelpOnMissing, {"revocation"}},
      {{"job"}, K::kDisplayHelpOnMissing, {"job"}},
      {{"cache"}, K::kDisplayHelpOnMissing, {"cache"}},
      {{"cache", "purge"}, K::kDisplayHelpOnMissing, {"cache", "purge"}},
      {{"backup"}, K::kDisplayHelpOnMissing, {"backup"}},
      {{"policy"}, K::kDisplayHelpOnMissing, {"policy"}},
      {{"quota"}, K::kDisplayHelpOnMissing, {"quota"}},
      {{"retention"}, K::kDisplayHelpOnMissing, {"retention"}},
      {{"writer"}, K::kDisplayHelpOnMissing, {"writer"}},
      {{"mirror"}, K::kDisplayHelpOnMissing, {"mirror"}},
  };
  for (const auto& c : cases) {
    auto result = run_cli(c.args);
    ASSERT_FALSE(result) << joined(c.args);
    EXPECT_EQ(result.error().kind, c.kind) << joined(c.args);
    EXPECT_EQ(result.error().to_stdout(), c.kind == K::kDisplayHelp) << joined(c.args);
    EXPECT_EQ(result.error().exit_code(), c.kind == K::kDisplayHelp ? 0 : 2) << joined(c.args);
    EXPECT_EQ(result.error().output.plain(), help_of(c.help_of)) << joined(c.args);
  }
}

TEST(HelpRequests, ValueErrorsBeforeTheHelpFlagWin) {
  auto result = run_cli({"serve", "--port", "abc", "--help"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ParseErrorKind::kInvalidValue);
}

TEST(VersionRequests, RootOnly) {
  for (const char* flag : {"--version", "-V"}) {
    auto result = run_cli({flag});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ParseErrorKind::kDisplayVersion);
    EXPECT_TRUE(result.error().to_stdout());
    EXPECT_EQ(result.error().output.plain(), "didiz 2026.1010.0\n");
  }
}

TEST(DecodeErrors, PrintLikeTheParsersOwnReports) {
  const Command tree = build_command_tree();
  struct DecodeCase {
    ArgMatches matches;
    std::string expected;
  };
  auto leaf_matches = [](std::vector<std::string> path) {
    // didiz -> ... -> leaf, with nothing given to the leaf.
    ArgMatches leaf(path);
    for (std::size_t n = path.size() - 1; n >= 1; --n) {
      ArgMatches parent(std::vector<std::string>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n)));
      parent.set_subcommand(path[n], std::move(leaf));
      leaf = std::move(parent);
    }
    return leaf;
  };
  const std::string tail = "\n\nFor more information, try '--help'.\n";
  std::vector<DecodeCase> cases;
  cases.push_back({leaf_matches({"didiz", "cache", "purge", "resource"}),
                   "error: the following required arguments were not provided:\n  --index <INDEX>\n\n"
                   "Usage: didiz cache purge resource [OPTIONS] --index <INDEX> --resource <RESOURCE>" + tail});
  cases.push_back({leaf_matches({"didiz", "writer", "promote"}),
                   "error: the following required arguments were not provided:\n  <REPLACEMENT>\n\n"
                   "Usage: didiz writer promote [OPTIONS] <REPLACEMENT>" + tail});
  cases.push_back({leaf_matches({"didiz", "job", "reindex"}),
                   "error: the following required arguments were not provided:\n  --chunk-size <CHUNK_SIZE>\n\n"
                   "Usage: didiz job reindex [OPTIONS]" + tail});
  cases.push_back({leaf_matches({"didiz", "backup"}),
                   "error: 'didiz backup' requires a subcommand but one was not provided\n"
                   "  [subcommands: create, verify, help]\n\nUsage: didiz backup <COMMAND>" + tail});
  cases.push_back({leaf_matches({"didiz", "quota", "show"}),
                   "error: unrecognized subcommand 'show'\n\nUsage: didiz quota <COMMAND>" + tail});
  cases.push_back({ArgMatches({"didiz"}),
                   "error: 'didiz' requires a subcommand but one was not provided\n"
                   "  [subcommands: serve, init, config, bootstrap-administrator, revocation, config-snippet, "
                   "index, job, cache, backup, restore, import-dir, policy, quota, retention, writer, mirror, "
                   "openapi, help]\n\nUsage: didiz <COMMAND>" + tail});
  for (auto& c : cases) {
    auto decoded = decode_cli(std::move(c.matches));
    ASSERT_FALSE(decoded) << c.expected;
    const ParseError e = format_decode_error(tree, "didiz", decoded.error());
    EXPECT_EQ(e.exit_code(), 2);
    EXPECT_EQ(e.output.plain(), c.expected);
  }
}

}  // namespace
}  // namespace didiz::app::cli
