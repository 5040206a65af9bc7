#include "app/cli/report_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {
namespace {

constexpr const char* kRulesHelp =
    "TOML file of `keep` and `expire` retention rules; without it the policy retains everything";

}  // namespace

Command build_policy_command() {
  return group("policy", "Preview index policy decisions against cached records",
               {leaf({.name = "dry-run",
                      .about = "Report cached resources and artifacts the configured policy would block",
                      .record = "PolicyDryRunArgs",
                      .runtime = true,
                      .args = {option("index", "INDEX", "Filter by index name or route"),
                               option("resource", "RESOURCE", "Filter by resource")}})});
}

Command build_quota_command() {
  return group("quota", "Report configured limits and committed and reserved use per repository",
               {
                   leaf({.name = "list",
                         .about = "List every repository's quota as a table",
                         .record = "QuotaListArgs",
                         .runtime = true}),
                   leaf({.name = "inspect",
                         .about = "Inspect one repository's quota as JSON",
                         .record = "QuotaInspectArgs",
                         .runtime = true,
                         .args = {required_option("index", "INDEX", "Index name to inspect")}}),
               });
}

Command build_retention_command() {
  return group(
      "retention", "Preview and export a repository's retention plan",
      {
          leaf({.name = "dry-run",
                .about = "Preview the ordered removal candidates one page at a time",
                .record = "RetentionDryRunArgs",
                .runtime = true,
                .args = {required_option("index", "INDEX", "Hosted index name to plan"),
                         option("rules", "PATH", kRulesHelp, ValueType::kPath),
                         option("limit", "LIMIT", "Page size, from 1 through 1000; omit to list every candidate",
                                ValueType::kU64),
                         option("cursor", "CURSOR", "Resume token printed by a prior page")}}),
          leaf({.name = "export",
                .about = "Stream the whole plan as JSON Lines for machine consumption",
                .record = "RetentionExportArgs",
                .runtime = true,
                .args = {required_option("index", "INDEX", "Hosted index name to plan"),
                         option("rules", "PATH", kRulesHelp, ValueType::kPath),
                         option("cursor", "CURSOR",
                                "Resume token from an interrupted export; the export restarts at that boundary")}}),
      });
}

Decoded<PolicyCommand> decode_policy_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "dry-run") {
    PolicyDryRunArgs args{
        .runtime = r.runtime(), .index = r.optional_text("index"), .resource = r.optional_text("resource")};
    return r.finish(PolicyCommand{PolicyCommand::DryRun{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

Decoded<QuotaCommand> decode_quota_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "list") return r.finish(QuotaCommand{QuotaCommand::List{QuotaListArgs{r.runtime()}}});
  if (name == "inspect") {
    QuotaInspectArgs args{.runtime = r.runtime(), .index = r.text("index")};
    return r.finish(QuotaCommand{QuotaCommand::Inspect{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

Decoded<RetentionCommand> decode_retention_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "dry-run") {
    RetentionDryRunArgs args{.runtime = r.runtime(),
                             .index = r.text("index"),
                             .rules = r.optional_path("rules"),
                             .limit = r.optional_u64("limit"),
                             .cursor = r.optional_text("cursor")};
    return r.finish(RetentionCommand{RetentionCommand::DryRun{std::move(args)}});
  }
  if (name == "export") {
    RetentionExportArgs args{.runtime = r.runtime(),
                             .index = r.text("index"),
                             .rules = r.optional_path("rules"),
                             .cursor = r.optional_text("cursor")};
    return r.finish(RetentionCommand{RetentionCommand::Export{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
