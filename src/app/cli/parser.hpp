#pragma once
// The command-line parser: matches the elements of a command line against the
// command tree and converts each value by its argument's value type.
//
// Rules: a command's options are accepted only after its name; `--name value`,
// `--name=value`, `-c value`, `-cvalue` and clusters of short switches (`-vv`)
// are accepted; `--` makes every later element positional; a value option takes
// the next element unless that element looks like an option (a lone "-" and
// negative numbers are taken as values, so that the value type can judge them).
// Help, the version and every usage error end the parse as a ParseError whose
// output is already rendered.
//
// Stateless; safe from any thread.

#include <expected>
#include <span>
#include <string>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/parse_error.hpp"

namespace didiz::app::cli {

// `program` is the name shown in usage lines; `args` are the elements after the
// program name, as the process received them (any bytes).
std::expected<ArgMatches, ParseError> parse_command_line(const Command& root,
                                                         const std::string& program,
                                                         std::span<const std::string> args);

// Similarity of two names in [0, 1] (Jaro-Winkler); the parser suggests a
// defined name for a misspelt one when this exceeds 0.8.
double name_similarity(std::string_view a, std::string_view b);

}  // namespace didiz::app::cli
