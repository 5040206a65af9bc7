#pragma once
// The decoded command line: one of the eighteen top-level commands, each owning
// its argument record (or its nested choice), and the tree and decoder that
// produce it. `Cli` is a self-contained value, moved whole into the dispatcher.
//
// The tree is immutable once built; build and decode are stateless.

#include <string>
#include <string_view>
#include <variant>

#include "app/cli/admin_commands.hpp"
#include "app/cli/backup_commands.hpp"
#include "app/cli/cache_commands.hpp"
#include "app/cli/command.hpp"
#include "app/cli/job_commands.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/mirror_commands.hpp"
#include "app/cli/report_commands.hpp"
#include "app/cli/runtime_args.hpp"
#include "app/cli/runtime_options.hpp"
#include "app/cli/server_commands.hpp"
#include "app/cli/writer_commands.hpp"

namespace didiz::app::cli {

// The program's version as `--version` prints it.
inline constexpr std::string_view kVersion = "2026.1010.0";

// The alternatives in the order of the root's help.
struct CliCommand {
  struct Serve {
    RuntimeArgs runtime{};
    bool operator==(const Serve&) const = default;
  };
  struct Init {
    RuntimeArgs runtime{};
    bool operator==(const Init&) const = default;
  };
  struct Config {
    ConfigCommand command;
    bool operator==(const Config&) const = default;
  };
  struct BootstrapAdministrator {
    BootstrapAdministratorArgs args{};
    bool operator==(const BootstrapAdministrator&) const = default;
  };
  struct Revocation {
    RevocationCommand command;
    bool operator==(const Revocation&) const = default;
  };
  struct ConfigSnippet {
    ConfigSnippetArgs args{};
    bool operator==(const ConfigSnippet&) const = default;
  };
  struct Index {
    IndexCommand command;
    bool operator==(const Index&) const = default;
  };
  struct Job {
    JobCommand command;
    bool operator==(const Job&) const = default;
  };
  struct Cache {
    CacheCommand command;
    bool operator==(const Cache&) const = default;
  };
  struct Backup {
    BackupCommand command;
    bool operator==(const Backup&) const = default;
  };
  struct Restore {
    RestoreArgs args{};
    bool operator==(const Restore&) const = default;
  };
  struct ImportDir {
    ImportDirArgs args{};
    bool operator==(const ImportDir&) const = default;
  };
  struct Policy {
    PolicyCommand command;
    bool operator==(const Policy&) const = default;
  };
  struct Quota {
    QuotaCommand command;
    bool operator==(const Quota&) const = default;
  };
  struct Retention {
    RetentionCommand command;
    bool operator==(const Retention&) const = default;
  };
  struct Writer {
    WriterCommand command;
    bool operator==(const Writer&) const = default;
  };
  struct Mirror {
    MirrorCommand command;
    bool operator==(const Mirror&) const = default;
  };
  struct Openapi {
    bool operator==(const Openapi&) const = default;
  };

  std::variant<Serve, Init, Config, BootstrapAdministrator, Revocation, ConfigSnippet, Index, Job, Cache,
               Backup, Restore, ImportDir, Policy, Quota, Retention, Writer, Mirror, Openapi>
      value;
  bool operator==(const CliCommand&) const = default;
};

struct Cli {
  CliCommand command;
  bool operator==(const Cli&) const = default;
};

// The root command `didiz` with every subcommand attached in help order and the
// automatic help and version entries added.
Command build_command_tree();

// Selects the alternative by the subcommand's name and decodes its record.
Decoded<Cli> decode_cli(ArgMatches matches);

// The name that usage lines show for a program started as `argv0`: its last
// path component when that is a plain name in valid UTF-8, else "didiz".
std::string program_name(std::string_view argv0);

}  // namespace didiz::app::cli
