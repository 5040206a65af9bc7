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
#include <vector>

#include "core/error.hpp"
#include "storage/meta/migration.hpp"

namespace didiz::storage::meta {

// Identities are printed in tab-separated lines, so one holding a control
// character (Unicode Cc: a tab or a new line would split the line) is refused
// before anything is opened.

// Creates the data directory and its store when absent, migrates, claims the
// configured identity, and returns "writer\t<identity>\n". The store is closed
// when this returns, whatever the outcome.
core::Result<std::string> claim_writer_offline(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& writer_identity,
                                               const MigrationList& migrations);

// Replaces the configured (active) identity by `replacement` in an existing store
// and returns "writer\t<identity>\t<replacement>\n". The replacement must be
// one of the configured availability `members` or, without availability (none),
// the configured identity itself: a mistyped node would otherwise lock every
// writer out of the store. Refused before the store is opened.
core::Result<std::string> promote_writer_offline(const std::filesystem::path& data_dir,
                                                 const std::optional<std::string>& writer_identity,
                                                 std::string_view replacement,
                                                 const std::optional<std::vector<std::string>>& members,
                                                 const MigrationList& migrations);

}  // namespace didiz::storage::meta
