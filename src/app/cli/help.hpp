#pragma once
// Help and usage rendering for the command tree: the about text, the usage line,
// the subcommands, positional arguments and options grouped under their headings
// in declaration order with one aligned column of help texts, then the command's
// after-help text. Short (-h) and long (--help) help are the same: no command of
// the tree declares a separate long form.
//
// Stateless functions over an immutable tree; safe from any thread.

#include <string>
#include <vector>

#include "app/cli/command.hpp"
#include "app/cli/styled.hpp"

namespace didiz::app::cli {

// `names` is the command's path as shown: the program name first, then each
// subcommand name down to `cmd`.
StyledString render_usage(const Command& cmd, const std::vector<std::string>& names);

// The full help of `cmd`, ending with a line feed.
StyledString render_help(const Command& cmd, const std::vector<std::string>& names);

}  // namespace didiz::app::cli
