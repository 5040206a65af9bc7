#include "app/cli/cache_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {

Command build_cache_command() {
  constexpr auto kU64 = ValueType::kU64;
  Command purge = group(
      "purge", "Plan or run cache cleanup",
      {
          leaf({.name = "resource",
                .about = "Remove cached metadata for one resource",
                .record = "CachePurgeResourceArgs",
                .runtime = true,
                .args = {required_option("index", "INDEX", "Cached index name"),
                         required_option("resource", "RESOURCE", "Resource name to purge"),
                         flag("yes", "Delete the planned records; omission previews the plan")}}),
          leaf({.name = "orphaned-blobs",
                .about = "Remove blob files that no metadata record references",
                .record = "CachePurgeOrphanedBlobsArgs",
                .runtime = true,
                .args = {flag("yes", "Delete the planned blob files; omission previews the plan")}}),
      });
  return group(
      "cache", "Inspect and maintain the on-disk cache",
      {
          leaf({.name = "list",
                .about = "List cached index pages and blobs",
                .record = "CacheListArgs",
                .runtime = true,
                .args = {option("index", "INDEX", "Filter by configured index name"),
                         option("resource", "RESOURCE", "Filter by resource"),
                         option("digest", "DIGEST", "Filter by blob digest"),
                         flag("stale", "Filter for stale cached index pages"),
                         option("min_age_secs", "MIN_AGE_SECS", "Minimum entry age in seconds", kU64),
                         option("min_size_bytes", "MIN_SIZE_BYTES", "Minimum entry size in bytes", kU64)}}),
          leaf({.name = "size",
                .about = "Report cache record and blob sizes",
                .record = "CacheRuntimeArgs",
                .runtime = true}),
          leaf({.name = "fsck",
                .about = "Validate metadata records and blob hashes",
                .record = "CacheRuntimeArgs",
                .runtime = true}),
          leaf({.name = "repair",
                .about = "Plan repairs and operator actions for metadata problems reported by `fsck`",
                .record = "CacheRepairArgs",
                .runtime = true,
                .args = {flag("yes", "Apply safe rebuilds and removals; omission previews every disposition")}}),
          std::move(purge),
      });
}

Decoded<CachePurgeCommand> decode_cache_purge_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "resource") {
    CachePurgeResourceArgs args{
        .runtime = r.runtime(), .index = r.text("index"), .resource = r.text("resource"), .yes = r.flag("yes")};
    return r.finish(CachePurgeCommand{CachePurgeCommand::Resource{std::move(args)}});
  }
  if (name == "orphaned-blobs") {
    CachePurgeOrphanedBlobsArgs args{.runtime = r.runtime(), .yes = r.flag("yes")};
    return r.finish(CachePurgeCommand{CachePurgeCommand::OrphanedBlobs{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

Decoded<CacheCommand> decode_cache_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  if (name == "purge") {
    auto purge = DIDIZ_TRY(decode_cache_purge_command(m));
    return CacheCommand{CacheCommand::Purge{std::move(purge)}};
  }
  RecordReader r(m);
  if (name == "list") {
    CacheListArgs args{.runtime = r.runtime(),
                       .index = r.optional_text("index"),
                       .resource = r.optional_text("resource"),
                       .digest = r.optional_text("digest"),
                       .stale = r.flag("stale"),
                       .min_age_secs = r.optional_u64("min_age_secs"),
                       .min_size_bytes = r.optional_u64("min_size_bytes")};
    return r.finish(CacheCommand{CacheCommand::List{std::move(args)}});
  }
  if (name == "size") return r.finish(CacheCommand{CacheCommand::Size{CacheRuntimeArgs{r.runtime()}}});
  if (name == "fsck") return r.finish(CacheCommand{CacheCommand::Fsck{CacheRuntimeArgs{r.runtime()}}});
  if (name == "repair") {
    CacheRepairArgs args{.runtime = r.runtime(), .yes = r.flag("yes")};
    return r.finish(CacheCommand{CacheCommand::Repair{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
