// Help layout and colouring. The exact root and `serve` help are checked end to
// end against the binary (tests/e2e/test_cli.py).

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/cli/cli_test_support.hpp"
#include "app/cli/help.hpp"

namespace didiz::app::cli {
namespace {

TEST(Help, LeafWithPositionalAndExclusiveGroup) {
  auto result = test_support::run_cli({"bootstrap-administrator", "--help"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().output.plain(),
            "Create the first local administrator\n"
            "\n"
            "Usage: didiz bootstrap-administrator [OPTIONS] <--password-stdin|--password-file <PATH>> "
            "<DISPLAY_NAME>\n"
            "\n"
            "Arguments:\n"
            "  <DISPLAY_NAME>                           Display name for the administrator\n"
            "\n"
            "Options:\n"
            "  -c, --config <CONFIG>                    Path to a TOML config file\n"
            "      --host <HOST>                        Bind IP address or DNS hostname. IPv6 literals do not need "
            "brackets\n"
            "      --port <PORT>                        Bind port\n"
            "      --data-dir <DATA_DIR>                Data directory\n"
            "      --writer-identity <WRITER_IDENTITY>  Identity allowed to write this metadata store\n"
            "      --node-identity <NODE_IDENTITY>      This node's own identity in an `ha` consensus roster, naming "
            "its member entry\n"
            "      --offline                            Serve configured cached indexes without upstream access\n"
            "      --read-only                          Run as a read replica, rejecting mutations and upstream cache "
            "fills\n"
            "      --password-stdin                     Read the password from standard input\n"
            "      --password-file <PATH>               Read the password from a secret file\n"
            "  -h, --help                               Print help\n"
            "\n"
            "Logging:\n"
            "      --log-level <LOG_LEVEL>              Log level filter, e.g. `info` or `didiz_upstream=debug`\n"
            "  -v, --verbose...                         Increase log verbosity: `-v` for debug, `-vv` for trace\n"
            "      --log-format <LOG_FORMAT>            Log output format [possible values: pretty, json]\n"
            "      --log-sink <LOG_SINK>                Log sink [possible values: stdout, file, journald, syslog]\n"
            "      --log-file <LOG_FILE>                Log file path, used when `--log-sink file`\n");
}

TEST(Help, DefaultsAreShown) {
  auto result = test_support::run_cli({"job", "reindex", "-h"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().output.plain().find(
                "--chunk-size <CHUNK_SIZE>            Documents committed per chunk while rebuilding [default: 1000]\n"),
            std::string::npos);
}

// Every command of the tree: about first, its usage, the runtime options' logging
// section after the ordinary options, no trailing spaces, and examples only
// where they are declared.
TEST(Help, EveryCommandFollowsTheLayout) {
  const Command tree = build_command_tree();
  std::size_t visited = 0;
  std::function<void(const Command&, std::vector<std::string>)> walk = [&](const Command& cmd,
                                                                           std::vector<std::string> names) {
    ++visited;
    const std::string help = render_help(cmd, names).plain();
    const std::string where = test_support::joined(names);
    EXPECT_TRUE(help.starts_with(cmd.about + "\n\nUsage: " + render_usage(cmd, names).plain() + "\n")) << where;
    EXPECT_FALSE(std::regex_search(help, std::regex(" \n"))) << where;
    const bool runtime = cmd.find_long("log-level") != nullptr;
    const auto options = help.find("\nOptions:\n");
    const auto logging = help.find("\nLogging:\n");
    EXPECT_NE(options, std::string::npos) << where;
    EXPECT_EQ(logging != std::string::npos, runtime) << where;
    if (runtime) {
      EXPECT_LT(options, logging) << where;
    }
    const bool examples = where == "didiz" || where == "didiz serve";
    EXPECT_EQ(help.find("Examples:") != std::string::npos, examples) << where;
    EXPECT_EQ(help.find("-V, --version") != std::string::npos, where == "didiz") << where;
    for (const auto& sub : cmd.subcommands) {
      auto sub_names = names;
      sub_names.push_back(sub.name);
      if (!sub.is_help_command) walk(sub, sub_names);
    }
  };
  walk(tree, {"didiz"});
  // The root, its 18 commands and the 32 commands nested in the groups.
  EXPECT_EQ(visited, 1u + 18u + 32u);
}

TEST(Help, TerminalOutputCarriesTheRoleColours) {
  auto result = test_support::run_cli({"serve", "--log-format", "JSON"});
  ASSERT_FALSE(result);
  const std::string ansi = result.error().output.render(true);
  EXPECT_TRUE(ansi.starts_with("\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33mJSON\x1b[0m' for '"
                               "\x1b[1m\x1b[36m--log-format <LOG_FORMAT>\x1b[0m'\n"))
      << ansi;
  EXPECT_NE(ansi.find("[possible values: \x1b[32mpretty\x1b[0m, \x1b[32mjson\x1b[0m]"), std::string::npos) << ansi;
  EXPECT_NE(ansi.find("\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mdidiz serve\x1b[0m\x1b[36m [OPTIONS]\x1b[0m"),
            std::string::npos)
      << ansi;
  EXPECT_EQ(std::regex_replace(ansi, std::regex("\x1b\\[[0-9;]*m"), ""), result.error().output.plain());

  auto help = test_support::run_cli({"serve", "-h"});
  ASSERT_FALSE(help);
  const std::string help_ansi = help.error().output.render(true);
  EXPECT_NE(help_ansi.find("\x1b[1m\x1b[32mLogging:\x1b[0m"), std::string::npos);
  EXPECT_NE(help_ansi.find("\x1b[1m\x1b[36m--port\x1b[0m\x1b[36m <PORT>\x1b[0m"), std::string::npos);
  EXPECT_EQ(std::regex_replace(help_ansi, std::regex("\x1b\\[[0-9;]*m"), ""), help.error().output.plain());
}

}  // namespace
}  // namespace didiz::app::cli
