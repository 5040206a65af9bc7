#include "app/cli/server_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/runtime_options.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {

Command build_serve_command() {
  Command cmd{.name = "serve", .about = "Run the server"};
  add_runtime_options(cmd);
  cmd.after_help =
      "Examples:\n"
      "  didiz serve\n"
      "  didiz serve --host 0.0.0.0 --port 4433\n"
      "  didiz serve --config didiz.toml --log-format json --log-sink file --log-file didiz.log";
  return cmd;
}

Command build_init_command() {
  Command cmd{.name = "init", .about = "Initialize a data directory"};
  add_runtime_options(cmd);
  return cmd;
}

Command build_config_command() {
  return group("config", "Validate a resolved configuration without starting the server",
               {leaf({.name = "check",
                      .about = "Resolve every configuration source and validate the result before "
                               "opening storage or network access",
                      .record = "ConfigCheckArgs",
                      .runtime = true})});
}

Command build_config_snippet_command() {
  Arg config = option("config", "CONFIG", "Path to a TOML config file", ValueType::kPath);
  config.short_name = 'c';
  return leaf({.name = "config-snippet",
               .about = "Print client configuration for one index",
               .record = "ConfigSnippetArgs",
               .args = {
                   config,
                   required_option("base_url", "BASE_URL",
                                   "Public base URL clients use to reach didiz, without the index route"),
                   required_option("index", "INDEX", "Index route to configure"),
                   positional("format", "FORMAT", "Client configuration file to print"),
               }});
}

Command build_index_command() {
  return group("index", "List and inspect the configured indexes",
               {
                   leaf({.name = "list",
                         .about = "List the configured indexes",
                         .record = "IndexListArgs",
                         .runtime = true,
                         .args = {option("ecosystem", "ECOSYSTEM", "Filter by ecosystem")}}),
                   leaf({.name = "show",
                         .about = "Show one index in detail",
                         .record = "IndexShowArgs",
                         .runtime = true,
                         .args = {positional("index", "INDEX", "Configured index name or route")}}),
               });
}

Command build_openapi_command() {
  return Command{.name = "openapi", .about = "Print the `OpenAPI` description of the HTTP API as JSON"};
}

Decoded<ConfigCommand> decode_config_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  if (name == "check") return ConfigCommand{ConfigCommand::Check{ConfigCheckArgs{decode_runtime_args(m)}}};
  return std::unexpected(matches.invalid_subcommand(name));
}

Decoded<ConfigSnippetArgs> decode_config_snippet_args(ArgMatches& matches) {
  RecordReader r(matches);
  ConfigSnippetArgs args{.config = r.optional_path("config"),
                         .base_url = r.text("base_url"),
                         .index = r.text("index"),
                         .format = r.text("format")};
  return r.finish(std::move(args));
}

Decoded<IndexCommand> decode_index_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "list") {
    IndexListArgs args{.runtime = r.runtime(), .ecosystem = r.optional_text("ecosystem")};
    return r.finish(IndexCommand{IndexCommand::List{std::move(args)}});
  }
  if (name == "show") {
    IndexShowArgs args{.runtime = r.runtime(), .index = r.text("index")};
    return r.finish(IndexCommand{IndexCommand::Show{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
