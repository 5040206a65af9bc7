#pragma once
// The blob reclaim guard: while a digest has a row in `blob_reclaim_guard`
// (bare 64-hex key, signed 64-bit deadline in Unix seconds), its content may be
// under deletion, so no new reference to it may be published. The orphaned-blob
// purge guards each digest before deleting its file and sweeps the guard after;
// the deadline doubles as the purge's token, so a stale purge never removes a
// guard a later purge wrote. Placement writes refuse any guarded digest; driver
// commits refuse it until the deadline, then clear it themselves.
//
// Thread-safety: free functions over a MetaStore or the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

// How long a purge's guard holds off driver commits.
inline constexpr std::int64_t kReclaimGuardSecs = 300;

// Fails with BlobReclaiming when the digest has a guard row, whatever its
// deadline. Never creates the guard table, in a read or a write transaction.
MetaStatus check_placement_reclaim_guard(Transaction& txn, std::string_view digest);

// The purge's guard before it deletes a blob: writes now + kReclaimGuardSecs
// (saturating) unless a guard with a later deadline stands, which another purge
// owns. Returns the deadline written, the purge's token, or none when skipped.
MetaResult<std::optional<std::int64_t>> guard_blob_for_reclaim(WriteTransaction& txn, std::string_view digest,
                                                               std::int64_t now);

// Every guard row (digest, deadline) in key order; empty without the table.
MetaResult<std::vector<std::pair<std::string, std::int64_t>>> list_blob_reclaim_guards(const MetaStore& store);

// The purge's compare-and-delete of its own guard: removes the digest's guard
// only while it still holds `token`, raising the digest's placement revision.
// True when removed.
MetaResult<bool> sweep_blob_reclaim_guard(const MetaStore& store, std::string_view digest, std::int64_t token);

}  // namespace didiz::storage::meta::content
