#include "storage/meta/content/replica_incarnation.hpp"

#include <algorithm>
#include <limits>

#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

MetaResult<std::uint64_t> allocate_replica_incarnation(const MetaStore& store, std::uint64_t floor) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kReplicaIncarnation));
  auto stored = DIDIZ_TRY(table.get_u64("next"));
  std::uint64_t incarnation = floor;
  if (stored) {
    if (*stored == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(MetaError::replica_incarnation_overflow());
    }
    incarnation = std::max(floor, *stored + 1);
  }
  DIDIZ_TRY_VOID(table.insert("next", encode_u64(incarnation)));
  DIDIZ_TRY_VOID(txn.commit());
  return incarnation;
}

}  // namespace didiz::storage::meta::content
