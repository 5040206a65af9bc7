#include "storage/meta/offline_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/quote.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "storage/meta/schema.hpp"

namespace didiz::storage::meta {

namespace {

// True when `text` holds a Unicode control character (U+0000-U+001F,
// U+007F-U+009F). Bytes that are not UTF-8 count too: they cannot be shown.
bool has_control_character(std::string_view text) {
  while (!text.empty()) {
    auto cp = core::text::decode_utf8(text);
    if (!cp) return true;
    if (cp->value < 0x20 || (cp->value >= 0x7F && cp->value <= 0x9F)) return true;
    text.remove_prefix(cp->length);
  }
  return false;
}

core::Status check_identity_text(std::string_view identity) {
  if (!has_control_character(identity)) return {};
  return core::fail(fmt::format("writer identity {} contains a control character", core::debug_quote(identity)),
                    "meta.writer.control_character");
}

}  // namespace

core::Result<std::string> claim_writer_offline(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& writer_identity,
                                               const MigrationList& migrations) {
  if (!writer_identity) {
    return core::fail("writer identity is not configured; set `writer_identity` to the writer this replica follows",
                      "meta.writer.unconfigured");
  }
  if (auto checked = check_identity_text(*writer_identity); !checked) {
    return std::unexpected(std::move(checked.error())
                               .context(fmt::format("claim writer identity {}", core::debug_quote(*writer_identity))));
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
  DIDIZ_TRY_VOID(migrate_metadata_schema(*store, migrations));
  if (auto r = store->claim_writer(*writer_identity); !r) {
    return std::unexpected(
        r.error().to_error().context(fmt::format("claim writer identity {}", core::debug_quote(*writer_identity))));
  }
  return fmt::format("writer\t{}\n", *writer_identity);
}

core::Result<std::string> promote_writer_offline(const std::filesystem::path& data_dir,
                                                 const std::optional<std::string>& writer_identity,
                                                 std::string_view replacement,
                                                 const std::optional<std::vector<std::string>>& members,
                                                 const MigrationList& migrations) {
  if (!writer_identity) {
    return core::fail("writer identity is not configured; set `writer_identity` to the active writer",
                      "meta.writer.unconfigured");
  }
  const std::string context =
      fmt::format("promote writer from {} to {}", core::debug_quote(*writer_identity), core::debug_quote(replacement));
  for (std::string_view identity : {std::string_view(*writer_identity), replacement}) {
    if (auto checked = check_identity_text(identity); !checked) {
      return std::unexpected(std::move(checked.error()).context(context));
    }
  }
  if (members && std::find(members->begin(), members->end(), replacement) == members->end()) {
    return std::unexpected(
        core::Error(fmt::format("writer {} is not a configured availability member", core::debug_quote(replacement)),
                    "meta.writer.not_a_member")
            .context(context));
  }
  if (!members && replacement != *writer_identity) {
    return std::unexpected(
        core::Error(fmt::format("writer {} is not the configured writer identity; without availability members "
                                "only the configured identity can be promoted",
                                core::debug_quote(replacement)),
                    "meta.writer.not_a_member")
            .context(context));
  }
  auto store = DIDIZ_TRY(open_metadata_store_writable(data_dir / kMetadataFileName, migrations));
  if (auto r = store.replace_writer(*writer_identity, replacement); !r) {
    return std::unexpected(r.error().to_error().context(context));
  }
  return fmt::format("writer\t{}\t{}\n", *writer_identity, replacement);
}

}  // namespace didiz::storage::meta
