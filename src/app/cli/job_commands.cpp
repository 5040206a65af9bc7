#include "app/cli/job_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {
namespace {

Arg with_default(Arg arg, std::string value) {
  arg.default_value = std::move(value);
  return arg;
}

}  // namespace

Command build_job_command() {
  constexpr auto kU64 = ValueType::kU64;
  return group(
      "job", "Inspect durable job-run history",
      {
          leaf({.name = "list", .about = "List job runs, newest first", .record = "JobListArgs", .runtime = true}),
          leaf({.name = "show",
                .about = "Show one job run in detail",
                .record = "JobShowArgs",
                .runtime = true,
                .args = {positional("id", "ID", "Job-run ID")}}),
          leaf({.name = "run",
                .about = "Run a registered ecosystem job",
                .record = "Run",
                .runtime = true,
                .args = {positional("command", "COMMAND", "Registered ecosystem job command", ValueType::kText,
                                    false),
                         required_option("target", "TARGET", "Ecosystem-owned target"),
                         option("source", "SOURCE", "Ecosystem-owned source override"),
                         option("item_limit", "ITEM_LIMIT",
                                "Maximum items to process; omit to use the ecosystem default", kU64),
                         option("concurrency", "CONCURRENCY",
                                "Maximum requests in flight; omit to use the ecosystem default", kU64),
                         option("timeout_secs", "TIMEOUT_SECS", "Overall wall-time budget in seconds", kU64)}}),
          leaf({.name = "reindex",
                .about = "Rebuild the derived resource search index from authoritative metadata",
                .record = "Reindex",
                .runtime = true,
                .args = {with_default(option("chunk_size", "CHUNK_SIZE",
                                             "Documents committed per chunk while rebuilding", kU64),
                                      "1000")}}),
          leaf({.name = "repair-placements",
                .about = "Reconcile one bounded page of artifact placement observations on this node",
                .record = "RepairPlacements",
                .runtime = true,
                .args = {with_default(option("batch", "BATCH", "Digests inspected from each direction", kU64),
                                      "256")}}),
          leaf({.name = "drain",
                .about = "Finalize an authority's retained ingress intents at its new home after a failover "
                         "transfer",
                .record = "Drain",
                .runtime = true,
                .args = {required_option("authority", "AUTHORITY",
                                         "The authority whose retained intents to drain into local metadata")}}),
      });
}

Decoded<JobCommand> decode_job_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "list") return r.finish(JobCommand{JobCommand::List{JobListArgs{r.runtime()}}});
  if (name == "show") {
    JobShowArgs args{.runtime = r.runtime(), .id = r.text("id")};
    return r.finish(JobCommand{JobCommand::Show{std::move(args)}});
  }
  if (name == "run") {
    JobCommand::Run run{.runtime = r.runtime(),
                        .command = r.optional_text("command"),
                        .target = r.text("target"),
                        .source = r.optional_text("source"),
                        .item_limit = r.optional_u64("item_limit"),
                        .concurrency = r.optional_u64("concurrency"),
                        .timeout_secs = r.optional_u64("timeout_secs")};
    return r.finish(JobCommand{std::move(run)});
  }
  if (name == "reindex") {
    JobCommand::Reindex reindex{.runtime = r.runtime(), .chunk_size = r.u64("chunk_size")};
    return r.finish(JobCommand{std::move(reindex)});
  }
  if (name == "repair-placements") {
    JobCommand::RepairPlacements repair{.runtime = r.runtime(), .batch = r.u64("batch")};
    return r.finish(JobCommand{std::move(repair)});
  }
  if (name == "drain") {
    JobCommand::Drain drain{.runtime = r.runtime(), .authority = r.text("authority")};
    return r.finish(JobCommand{std::move(drain)});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
