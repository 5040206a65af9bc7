#pragma once
// The outcome of a command line that does not decode into a command: a request
// for help or the version, or a usage error. It carries its complete output
// already rendered, so that the command tree can be released before it is
// printed, and its kind selects the stream and the exit status.
//
// Thread-safety: a plain value.

#include <string>
#include <vector>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/styled.hpp"

namespace didiz::app::cli {

enum class ParseErrorKind {
  kDisplayHelp,                // -h, --help or the help subcommand: stdout, 0
  kDisplayVersion,             // -V, --version: stdout, 0
  kDisplayHelpOnMissing,       // a bare program or bare group: its help on stderr, 2
  kUnknownArgument,            // "unexpected argument '…' found"
  kInvalidSubcommand,          // "unrecognized subcommand '…'"
  kInvalidValue,               // "invalid value '…' for '…'"
  kMissingValue,               // "a value is required for '…' but none was supplied"
  kUnexpectedValue,            // a value given to a flag
  kArgumentUsedTwice,          // "the argument '…' cannot be used multiple times"
  kArgumentConflict,           // "the argument '…' cannot be used with '…'"
  kMissingRequiredArgument,    // "the following required arguments were not provided:"
  kMissingSubcommand,          // a group given arguments but no subcommand
  kInvalidUtf8,                // "invalid UTF-8 was detected in one or more arguments"
};

struct ParseError {
  ParseErrorKind kind;
  StyledString output;  // everything to print, ending with a line feed

  bool to_stdout() const {
    return kind == ParseErrorKind::kDisplayHelp || kind == ParseErrorKind::kDisplayVersion;
  }
  int exit_code() const { return to_stdout() ? 0 : 2; }
};

// Builds a usage error report: "error: " and the message, the optional further
// lines (possible values, a tip, missing arguments), the usage of the command
// concerned and the pointer to --help.
ParseError usage_error(ParseErrorKind kind, const StyledString& message,
                       const std::vector<StyledString>& details, const StyledString& usage);

// The report for a group command given without one of its subcommands.
ParseError missing_subcommand_error(const Command& cmd, const std::vector<std::string>& names);

// Formats a decode error against a freshly built tree so that it prints like the
// parser's own report. `program` is the name shown in usage lines.
ParseError format_decode_error(const Command& root, const std::string& program,
                               const DecodeError& error);

}  // namespace didiz::app::cli
