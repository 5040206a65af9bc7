#pragma once
// Argument records of `backup create`, `backup verify`, `restore` and
// `import-dir`, with their builders and decoders. `backup verify` and `restore`
// work only on the paths they are given and take no runtime options; the
// `--data-dir` of `restore` names the directory to write.
//
// Records are plain owned values; builders and decoders are stateless.

#include <filesystem>
#include <string>
#include <variant>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct BackupCreateArgs {
  RuntimeArgs runtime{};
  std::filesystem::path path{};  // backup directory to create
  bool operator==(const BackupCreateArgs&) const = default;
};

struct BackupVerifyArgs {
  std::filesystem::path path{};
  bool operator==(const BackupVerifyArgs&) const = default;
};

struct RestoreArgs {
  std::filesystem::path path{};      // the backup
  std::filesystem::path data_dir{};  // the target data directory
  bool force = false;                // replace a non-empty target
  bool operator==(const RestoreArgs&) const = default;
};

struct ImportDirArgs {
  RuntimeArgs runtime{};
  std::string index{};          // hosted index name or route, verbatim (may be empty)
  std::filesystem::path dir{};  // directory of artifact files
  bool operator==(const ImportDirArgs&) const = default;
};

struct BackupCommand {
  struct Create {
    BackupCreateArgs args{};
    bool operator==(const Create&) const = default;
  };
  struct Verify {
    BackupVerifyArgs args{};
    bool operator==(const Verify&) const = default;
  };
  std::variant<Create, Verify> value;
  bool operator==(const BackupCommand&) const = default;
};

Command build_backup_command();
Command build_restore_command();
Command build_import_dir_command();

Decoded<BackupCommand> decode_backup_command(ArgMatches& matches);
Decoded<RestoreArgs> decode_restore_args(ArgMatches& matches);
Decoded<ImportDirArgs> decode_import_dir_args(ArgMatches& matches);

}  // namespace didiz::app::cli
