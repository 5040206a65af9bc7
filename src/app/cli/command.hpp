#pragma once
// The command tree as data: commands, their arguments and argument groups, with
// every name and text that help and error output show. The parser, the help
// renderer and the usage line all read this one description, so a text is
// written once and cannot drift between them.
//
// A tree is built once per process run (see tree.hpp) and read-only afterwards;
// reading it from several threads is safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::app::cli {

// How the parser checks and converts an argument's value.
enum class ValueType {
  kText,  // any valid UTF-8 text, the empty text included
  kPath,  // any non-empty byte string, taken as the operating system gave it
  kU16,   // decimal 0 to 65535, one optional leading '+'
  kU64,   // decimal 0 to 2^64-1, one optional leading '+'
  kEnum,  // exactly one of the argument's possible values
};

enum class ArgAction {
  kSet,      // takes one value, may be given once
  kAppend,   // takes one value per occurrence, may be repeated
  kFlag,     // takes no value, may be given once; true when present
  kCount,    // takes no value, counts occurrences (saturating at 255)
  kHelp,     // the automatic help flag
  kVersion,  // the automatic version flag (root only)
};

struct PossibleValue {
  std::string name{};
  std::string help{};  // empty when the value carries no help text
};

struct Arg {
  std::string id{};          // key under which the parse result stores the value
  std::string long_name{};   // without the leading "--"; empty for positionals
  char short_name = 0;       // 0 when there is no short form
  std::string value_name{};  // placeholder shown as <VALUE_NAME>
  std::string help{};
  std::string heading{};  // help section; empty for the ordinary sections
  ArgAction action = ArgAction::kSet;
  ValueType type = ValueType::kText;
  std::vector<PossibleValue> possible_values{};  // for kEnum, in display order
  std::optional<std::string> default_value{};    // filled in when absent
  bool required = false;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return action == ArgAction::kSet || action == ArgAction::kAppend; }
};

// A named set of arguments. Groups with `multiple` set constrain nothing and
// only record which record an argument belongs to; a group without `multiple`
// admits at most one of its members, and a required group at least one.
struct ArgGroup {
  std::string id{};
  std::vector<std::string> members{};
  bool required = false;
  bool multiple = true;
};

struct Command {
  std::string name{};
  std::string about{};
  std::string after_help{};              // printed after the options, verbatim
  std::optional<std::string> version{};  // root only: enables -V/--version
  std::vector<Arg> args{};               // declaration order = help order
  std::vector<ArgGroup> groups{};
  std::vector<Command> subcommands{};  // attachment order = help order
  bool subcommand_required = false;
  bool help_on_empty = false;    // given with nothing after it: print help, usage error
  bool is_help_command = false;  // the automatic `help` subcommand

  const Command* find_subcommand(std::string_view name) const;
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char c) const;
  const Arg* find_arg(std::string_view id) const;
  // The positional arguments in declaration order.
  std::vector<const Arg*> positionals() const;
};

// Adds the automatic entries to a fully declared tree: the help flag on every
// command, the version flag on the root, and the `help` subcommand on every
// command that has subcommands. REQUIRES: called once, on the root.
void add_automatic_entries(Command& root);

// How an argument is named in help and error messages: "--port <PORT>",
// "--offline", "-v" style for short-only flags, "<INDEX>" for positionals.
std::string display_name(const Arg& arg);

}  // namespace didiz::app::cli
