// `didiz cache`: the maintenance commands on the data directory of a node that
// runs no server. The purge leaves resolve the configuration, refuse what they
// must not run beside, open the stores (read-only for a preview, writable with
// `--yes`; the store's file lock refuses either while a server holds it) and run
// their report. The other leaves need subsystems that are not built yet.

#include <array>
#include <iostream>
#include <string>

#include "app/app_error.hpp"
#include "app/operator/cache_purge.hpp"
#include "app/operator/config_layer.hpp"
#include "app/runners.hpp"
#include "core/try.hpp"
#include "storage/blob/store.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/schema.hpp"

namespace didiz::app {

namespace {

core::Result<storage::meta::MetaStore> open_purge_store(const config::resolve::ResolvedConfig& config, bool yes) {
  // No installed ecosystem migrates metadata tables yet; their migrations join
  // this list as the adapters register them.
  const storage::meta::MigrationList migrations;
  const auto path = config.data_dir / storage::meta::kMetadataFileName;
  if (yes) return storage::meta::open_metadata_store_writable(path, migrations);
  return storage::meta::check_metadata_schema(path, migrations);
}

// The refusals that come before any store is opened.
core::Status check_purge_preconditions(const config::resolve::ResolvedConfig& config, bool orphaned_blobs) {
  if (std::holds_alternative<config::resolve::S3Config>(config.blob)) {
    return core::fail(
        "cache maintenance is only supported on the filesystem blob backend, but this repository is configured "
        "for S3; run it against a filesystem-backed repository");
  }
  if (orphaned_blobs && config.availability.mode != config::model::AvailabilityMode::kNone) {
    // The mode as the configuration type names it, not its lower-case spelling.
    const std::string_view name = config.availability.mode == config::model::AvailabilityMode::kDc ? "Dc" : "Ha";
    return core::fail("orphaned blob purge is unsupported while availability mode " + std::string(name) +
                      " is configured");
  }
  return {};
}

core::Status run_purge(const cli::CachePurgeCommand& command, const EcosystemRegistry& registry) {
  using P = cli::CachePurgeCommand;
  const bool orphaned = std::holds_alternative<P::OrphanedBlobs>(command.value);
  const auto& runtime = orphaned ? std::get<P::OrphanedBlobs>(command.value).args.runtime
                                 : std::get<P::Resource>(command.value).args.runtime;
  const bool yes = orphaned ? std::get<P::OrphanedBlobs>(command.value).args.yes
                            : std::get<P::Resource>(command.value).args.yes;
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(runtime, registry));
  const auto& config = resolved.config;
  if (auto s = check_purge_preconditions(config, orphaned); !s) return s;
  auto store = DIDIZ_TRY(open_purge_store(config, yes));
  if (!orphaned) {
    const auto& args = std::get<P::Resource>(command.value).args;
    return operator_commands::purge_cached_resource(config.indexes, registry, store, args.index, args.resource, yes,
                                                    std::cout);
  }
  auto files = std::make_shared<storage::blob::FileBlobStore>(config.data_dir / storage::blob::kBlobRootDir);
  return operator_commands::purge_orphaned_blobs(store, storage::blob::BlobBackend::filesystem(files), registry, yes,
                                                 store.now(), std::cout);
}

}  // namespace

core::Status run_cache(cli::CacheCommand command, const EcosystemRegistry& registry) {
  if (const auto* purge = std::get_if<cli::CacheCommand::Purge>(&command.value)) {
    return run_purge(purge->command, registry);
  }
  constexpr std::array<std::string_view, 4> kLeaves{"list", "size", "fsck", "repair"};
  return std::unexpected(not_built("cache " + std::string(kLeaves[command.value.index()]), "cache maintenance"));
}

}  // namespace didiz::app
