#pragma once
// Argument records of `serve`, `init`, `config check`, `config-snippet`,
// `index list`, `index show` and `openapi`, the builders that declare them in
// the command tree and the decoders that fill them from a parse result.
//
// Records are plain owned values; builders and decoders are stateless.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct ConfigCheckArgs {
  RuntimeArgs runtime{};
  bool operator==(const ConfigCheckArgs&) const = default;
};

struct ConfigCommand {
  struct Check {
    ConfigCheckArgs args{};
    bool operator==(const Check&) const = default;
  };
  std::variant<Check> value;
  bool operator==(const ConfigCommand&) const = default;
};

// `config-snippet` reads only its own configuration file: no runtime options.
struct ConfigSnippetArgs {
  std::optional<std::filesystem::path> config{};
  std::string base_url{};  // checked by the command as an http(s) URL
  std::string index{};     // route of a configured index
  std::string format{};    // client configuration file the index's ecosystem offers
  bool operator==(const ConfigSnippetArgs&) const = default;
};

struct IndexListArgs {
  RuntimeArgs runtime{};
  std::optional<std::string> ecosystem{};
  bool operator==(const IndexListArgs&) const = default;
};

struct IndexShowArgs {
  RuntimeArgs runtime{};
  std::string index{};  // configured index name or route
  bool operator==(const IndexShowArgs&) const = default;
};

struct IndexCommand {
  struct List {
    IndexListArgs args{};
    bool operator==(const List&) const = default;
  };
  struct Show {
    IndexShowArgs args{};
    bool operator==(const Show&) const = default;
  };
  std::variant<List, Show> value;
  bool operator==(const IndexCommand&) const = default;
};

Command build_serve_command();
Command build_init_command();
Command build_config_command();
Command build_config_snippet_command();
Command build_index_command();
Command build_openapi_command();

Decoded<ConfigCommand> decode_config_command(ArgMatches& matches);
Decoded<ConfigSnippetArgs> decode_config_snippet_args(ArgMatches& matches);
Decoded<IndexCommand> decode_index_command(ArgMatches& matches);

}  // namespace didiz::app::cli
