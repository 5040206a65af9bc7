#include "storage/meta/writer_commands.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "storage/meta/schema.hpp"

namespace didiz::storage::meta {

core::Result<std::string> claim_writer_offline(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& writer_identity,
                                               const MigrationList& migrations) {
  if (!writer_identity) {
    return core::fail("writer identity is not configured; set `writer_identity` to the writer this replica follows",
                      "meta.writer.unconfigured");
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    return std::unexpected(
        core::Error(ec.message(), "io").context(fmt::format("create data directory {}", data_dir.string())));
  }
  std::filesystem::path db_path = data_dir / kMetadataFileName;
  auto store = MetaStore::open(db_path);
  if (!store) {
    return std::unexpected(store.error().to_error().context(fmt::format("open metadata store {}", db_path.string())));
  }
  if (auto r = migrate_metadata_schema(*store, migrations); !r) return std::unexpected(r.error());
  if (auto r = store->claim_writer(*writer_identity); !r) {
    return std::unexpected(
        r.error().to_error().context(fmt::format("claim writer identity {}", core::debug_quote(*writer_identity))));
  }
  return fmt::format("writer\t{}\n", *writer_identity);
}

core::Result<std::string> promote_writer_offline(const std::filesystem::path& data_dir,
                                                 const std::optional<std::string>& writer_identity,
                                                 std::string_view replacement, const MigrationList& migrations) {
  if (!writer_identity) {
    return core::fail("writer identity is not configured; set `writer_identity` to the active writer",
                      "meta.writer.unconfigured");
  }
  auto store = open_metadata_store_writable(data_dir / kMetadataFileName, migrations);
  if (!store) return std::unexpected(store.error());
  if (auto r = store->replace_writer(*writer_identity, replacement); !r) {
    return std::unexpected(r.error().to_error().context(
        fmt::format("promote writer from {} to {}", core::debug_quote(*writer_identity), core::debug_quote(replacement))));
  }
  return fmt::format("writer\t{}\t{}\n", *writer_identity, replacement);
}

}  // namespace didiz::storage::meta
