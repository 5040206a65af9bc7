#include "app/cli/mirror_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {
namespace {

Command mirror_leaf(std::string name, std::string about, std::string record) {
  Arg overrides = option("overrides", "KEY=VALUE", "Override one ecosystem mirror setting as TOML `KEY=VALUE`");
  overrides.long_name = "option";
  overrides.action = ArgAction::kAppend;
  Command cmd = leaf({.name = std::move(name),
                      .about = std::move(about),
                      .record = std::move(record),
                      .runtime = true,
                      .args = {positional("index", "INDEX", "Configured index name or route to sync"),
                               std::move(overrides)}});
  cmd.groups.push_back(ArgGroup{.id = "PrefetchOptions"});
  return cmd;
}

}  // namespace

Command build_mirror_command() {
  return group("mirror", "Plan, sync, and verify a cached index's mirror working set",
               {
                   mirror_leaf("plan", "Print the selected subjects and artifacts without writing cache entries",
                               "PrefetchPlanArgs"),
                   mirror_leaf("sync", "Fetch selected listings, metadata, and artifacts", "PrefetchSyncArgs"),
                   mirror_leaf("verify", "Check cached listings, metadata, and artifacts for a prefetch set",
                               "PrefetchVerifyArgs"),
               });
}

Decoded<MirrorCommand> decode_mirror_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  PrefetchOptions options{.runtime = r.runtime(), .index = r.text("index"), .overrides = r.texts("overrides")};
  if (name == "plan") return r.finish(MirrorCommand{MirrorCommand::Plan{{std::move(options)}}});
  if (name == "sync") return r.finish(MirrorCommand{MirrorCommand::Sync{{std::move(options)}}});
  if (name == "verify") return r.finish(MirrorCommand{MirrorCommand::Verify{{std::move(options)}}});
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
