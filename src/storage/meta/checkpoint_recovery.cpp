#include "storage/meta/checkpoint_recovery.hpp"

#include "core/try.hpp"
#include "storage/meta/checkpoint_export.hpp"
#include "storage/meta/checkpoint_tables.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {
constexpr std::string_view kCursorKey = "cursor";
constexpr std::string_view kCursorMoved = "checkpoint blob recovery cursor moved";
}  // namespace

MetaResult<std::optional<CheckpointBlobRecoveryPage>> checkpoint_blob_recovery_state(const MetaStore& store,
                                                                                     std::size_t limit) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto recovery = DIDIZ_TRY(txn.open_table(tables::kCheckpointBlobRecovery));
  if (!recovery) return std::optional<CheckpointBlobRecoveryPage>{};
  auto cursor = DIDIZ_TRY(recovery->get(kCursorKey));
  if (!cursor) return std::optional<CheckpointBlobRecoveryPage>{};
  auto manifest = DIDIZ_TRY(read_checkpoint_manifest_in(txn));
  if (!manifest) return std::unexpected(MetaError::checkpoint_references("blob recovery has no checkpoint manifest"));

  CheckpointBlobRecoveryPage page{*cursor, {}, std::nullopt, manifest->serial};
  const std::size_t take = limit == SIZE_MAX ? limit : limit + 1;
  auto blobs = DIDIZ_TRY(open_checkpoint_blob_table(txn));
  if (blobs) {
    std::optional<Table::Bound> lower;
    if (!cursor->empty()) lower = Table::Bound{*cursor, false};
    std::optional<MetaError> failure;
    DIDIZ_TRY_VOID(blobs->range(lower, std::nullopt, false, [&](std::string_view k, std::string_view v) {
      auto size = decode_u64(v);
      if (!size) {
        failure = MetaError::storage("checkpoint blob size is not 8 bytes");
        return false;
      }
      page.blobs.emplace_back(std::string(k), *size);
      return page.blobs.size() < take;
    }));
    if (failure) return std::unexpected(*failure);
  }
  if (page.blobs.size() > limit) {
    page.blobs.resize(limit);
    page.next = page.blobs.back().first;
  }
  return std::optional<CheckpointBlobRecoveryPage>(std::move(page));
}

MetaStatus advance_checkpoint_blob_recovery(const MetaStore& store, std::string_view expected_cursor,
                                            const std::optional<std::string>& next, std::uint64_t serial) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto recovery = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointBlobRecovery));
  auto cursor = DIDIZ_TRY(recovery.get(kCursorKey));
  if (!cursor || *cursor != expected_cursor) return std::unexpected(MetaError::driver_precondition(kCursorMoved));
  auto manifest = DIDIZ_TRY(read_checkpoint_manifest_in(txn));
  if (!manifest || manifest->serial != serial) return std::unexpected(MetaError::driver_precondition(kCursorMoved));
  if (next) {
    DIDIZ_TRY_VOID(recovery.insert(kCursorKey, *next));
  } else {
    DIDIZ_TRY_VOID(recovery.remove(kCursorKey));
    auto frontier = DIDIZ_TRY(txn.open_write_table(tables::kDerivedViewFrontier));
    DIDIZ_TRY_VOID(frontier.insert("blob", encode_u64(serial)));
  }
  return txn.commit();
}

}  // namespace didiz::storage::meta
