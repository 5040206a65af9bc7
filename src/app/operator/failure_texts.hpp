#pragma once
// The fixed failure texts of start-up and of the operator commands that are
// raised on rare paths, each built by one routine so that every place raising
// it says exactly the same; and the not-found test over an error chain that
// `restore` uses to tell a missing backup member from other failures.
//
// Stateless; safe from any thread.

#include <string_view>

#include "core/error.hpp"

namespace didiz::app::operator_commands {

// The kind of an I/O error whose cause is a missing file, as the file layers
// spell it.
inline constexpr std::string_view kIoNotFoundKind = "io.not_found";

// `config check`: the log-file precondition under its context.
core::Error logging_configuration_failure(core::Error missing_file_path);
// Start-up: the random source failed while drawing the initial password.
core::Error initial_password_failure(core::Error random_source);
// Revocation client: the server URL or the revocation URL does not parse.
core::Error invalid_server_url(core::Error parse);
core::Error revocation_url_failure(core::Error parse);
// Mirror commands: the index text matches no configured name or route.
core::Error unknown_cached_index(std::string_view index);
// Backups: a member the step needs is absent or not a regular file; an I/O
// error of kind not-found.
core::Error missing_backup_member(std::string_view member);
// Backups: the read-through retry base does not fit the snapshot's
// millisecond count.
core::Error retry_base_overflow(core::Error conversion);

// True when the error or one of its causes is a not-found I/O error; links of
// other kinds are skipped.
bool chain_has_not_found(const core::Error& error);

}  // namespace didiz::app::operator_commands
