#include "storage/meta/content/replica_incarnation.hpp"

#include <algorithm>
#include <limits>

#include "storage/meta/codec_keys.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

MetaResult<std::uint64_t> allocate_replica_incarnation(const MetaStore& store, std::uint64_t floor) {
  if (auto r = refuse_read_only(store); !r) return std::unexpected(r.error());
  auto txn = store.begin_write();
  if (!txn) return std::unexpected(txn.error());
  auto table = txn->open_write_table(tables::kReplicaIncarnation);
  if (!table) return std::unexpected(table.error());
  auto stored = table->get_u64("next");
  if (!stored) return std::unexpected(stored.error());
  std::uint64_t incarnation = floor;
  if (*stored) {
    if (**stored == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(MetaError::replica_incarnation_overflow());
    }
    incarnation = std::max(floor, **stored + 1);
  }
  if (auto r = table->insert("next", encode_u64(incarnation)); !r) return std::unexpected(r.error());
  if (auto r = txn->commit(); !r) return std::unexpected(r.error());
  return incarnation;
}

}  // namespace didiz::storage::meta::content
