#pragma once
// The offline writer-identity operations behind `didiz writer claim` and
// `didiz writer promote`: they open the data directory's store themselves, bring
// it to the current schema, change the single-writer record and return the one
// tab-separated line the command prints. The command line resolves the
// configuration and passes the data directory and the configured identity in.
//
// Thread-safety: synchronous; expects no server on the data directory (the store's
// file lock refuses the open when one runs).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "storage/meta/migration.hpp"

namespace didiz::storage::meta {

// Creates the data directory and its store when absent, migrates, claims the
// configured identity, and returns "writer\t<identity>\n". The store is closed
// when this returns, whatever the outcome.
core::Result<std::string> claim_writer_offline(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& writer_identity,
                                               const MigrationList& migrations);

// Replaces the configured (active) identity by `replacement` in an existing store
// and returns "writer\t<identity>\t<replacement>\n".
core::Result<std::string> promote_writer_offline(const std::filesystem::path& data_dir,
                                                 const std::optional<std::string>& writer_identity,
                                                 std::string_view replacement, const MigrationList& migrations);

}  // namespace didiz::storage::meta
