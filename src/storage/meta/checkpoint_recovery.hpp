#pragma once
// Checkpoint blob recovery: the resumable walk a replica makes over the blob list
// of the checkpoint it installed, fetching the blobs it lacks page by page.
//
// checkpoint_blob_recovery holds under "cursor" the digest of the last blob whose
// recovery is done (the empty text: none yet); no row means no walk is under
// way. Installation stores the empty cursor. The cursor moves only by
// compare-and-set; the advance that finishes the walk removes it and sets the
// "blob" frontier to the checkpoint's serial in the same transaction.
//
// An advance must also name the serial of the checkpoint installed now: an
// advance computed from a page of an earlier install would otherwise match the
// empty cursor a reinstall stores, end the new walk at once and claim blobs the
// replica never fetched.
//
// Thread-safety: free functions over a shared MetaStore; blocking; one
// transaction each.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

struct CheckpointBlobRecoveryPage {
  std::string cursor;                                      // the stored cursor the page follows
  std::vector<std::pair<std::string, std::uint64_t>> blobs;  // digest, size; ascending
  std::optional<std::string> next;                         // last digest of the page when more follow
  std::uint64_t serial = 0;                                // the installed manifest's serial
};

// At most `limit` (REQUIRES: >= 1) blobs after the stored cursor; none when no
// walk is under way. With a cursor but no manifest: CheckpointReferences
// "blob recovery has no checkpoint manifest".
MetaResult<std::optional<CheckpointBlobRecoveryPage>> checkpoint_blob_recovery_state(const MetaStore& store,
                                                                                     std::size_t limit);

// Moves the cursor from `expected_cursor` to `next`, or, when `next` is none,
// ends the walk and raises the "blob" frontier to `serial`. Fails with
// DriverPrecondition "checkpoint blob recovery cursor moved", changing nothing,
// when no walk is under way, the stored cursor differs, or `serial` is not the
// installed manifest's serial.
MetaStatus advance_checkpoint_blob_recovery(const MetaStore& store, std::string_view expected_cursor,
                                            const std::optional<std::string>& next, std::uint64_t serial);

}  // namespace didiz::storage::meta
