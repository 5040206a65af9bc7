#pragma once
// The user-name schema of the stored users: the label of the canonical-name rules
// under which `server_user_name` was built.
//
// Thread-safety: functions over a caller's transaction.

#include <string_view>

#include "storage/meta/engine.hpp"

namespace didiz::storage::meta {

inline constexpr std::string_view kUserNameSchemaLabel = "d145-casefold-16.0.0-normalization-17.0.0";

// True when the stored label is missing or names other rules.
MetaResult<bool> user_name_schema_needs_upgrade(Transaction& txn);

// Rebuilds the canonical-name index under the current rules and stores the label;
// does nothing when the label is current.
MetaStatus migrate_user_name_schema(WriteTransaction& txn);

}  // namespace didiz::storage::meta
