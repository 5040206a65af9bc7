#pragma once
// Steps shared by the checkpoint operations (publication, export, staging,
// blob recovery) inside a transaction their caller holds.
//
// Thread-safety: the transaction belongs to the calling thread.

#include <optional>

#include "storage/meta/engine.hpp"
#include "storage/meta/records.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

// The manifest under "manifest" in checkpoint_meta as `txn` sees it; none when
// the table or the row is absent. In a write transaction the table is created.
MetaResult<std::optional<CheckpointManifest>> read_checkpoint_manifest_in(Transaction& txn);

// Replaces the three checkpoint tables by `contents`, each written in the
// collection's order.
MetaStatus write_checkpoint_tables(WriteTransaction& txn, const CheckpointContents& contents);

}  // namespace didiz::storage::meta
