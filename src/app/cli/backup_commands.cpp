#include "app/cli/backup_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {

Command build_backup_command() {
  constexpr auto kPath = ValueType::kPath;
  return group("backup", "Create and verify offline backups",
               {
                   leaf({.name = "create",
                         .about = "Create a full backup directory",
                         .record = "BackupCreateArgs",
                         .runtime = true,
                         .args = {positional("path", "PATH", "Backup directory to create", kPath)}}),
                   leaf({.name = "verify",
                         .about = "Verify a backup directory",
                         .record = "BackupVerifyArgs",
                         .args = {positional("path", "PATH", "Backup directory to verify", kPath)}}),
               });
}

Command build_restore_command() {
  return leaf({.name = "restore",
               .about = "Restore an offline backup into a data directory",
               .record = "RestoreArgs",
               .args = {positional("path", "PATH", "Backup directory to restore from", ValueType::kPath),
                        required_option("data_dir", "DATA_DIR", "Data directory to write", ValueType::kPath),
                        flag("force", "Replace a non-empty target data directory")}});
}

Command build_import_dir_command() {
  return leaf({.name = "import-dir",
               .about = "Import local artifacts into a hosted index",
               .record = "ImportDirArgs",
               .runtime = true,
               .args = {positional("index", "INDEX", "Hosted index name or route"),
                        positional("dir", "DIR", "Directory containing artifacts accepted by the index's ecosystem",
                                   ValueType::kPath)}});
}

Decoded<BackupCommand> decode_backup_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "create") {
    BackupCreateArgs args{.runtime = r.runtime(), .path = r.path("path")};
    return r.finish(BackupCommand{BackupCommand::Create{std::move(args)}});
  }
  if (name == "verify") return r.finish(BackupCommand{BackupCommand::Verify{BackupVerifyArgs{r.path("path")}}});
  return std::unexpected(matches.invalid_subcommand(name));
}

Decoded<RestoreArgs> decode_restore_args(ArgMatches& matches) {
  RecordReader r(matches);
  RestoreArgs args{.path = r.path("path"), .data_dir = r.path("data_dir"), .force = r.flag("force")};
  return r.finish(std::move(args));
}

Decoded<ImportDirArgs> decode_import_dir_args(ArgMatches& matches) {
  RecordReader r(matches);
  ImportDirArgs args{.runtime = r.runtime(), .index = r.text("index"), .dir = r.path("dir")};
  return r.finish(std::move(args));
}

}  // namespace didiz::app::cli
