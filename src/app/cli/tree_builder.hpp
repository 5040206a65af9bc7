#pragma once
// Small constructors that let each command family declare its part of the tree
// as a table: an option is its id, value name, type and help text; a leaf is its
// name, about text and options; a group is its name, about text and leaves. The
// conventions of the tree live here once: a long name is the id with '_' written
// as '-', a record registers an argument group named after itself, runtime
// options come first, a group requires a subcommand and shows its help when
// given nothing.
//
// Stateless helpers; safe from any thread.

#include <string>
#include <vector>

#include "app/cli/command.hpp"

namespace didiz::app::cli {

// A value option `--<id with dashes> <VALUE_NAME>`.
Arg option(std::string id, std::string value_name, std::string help, ValueType type = ValueType::kText,
           bool required = false);
// The same, required.
Arg required_option(std::string id, std::string value_name, std::string help,
                    ValueType type = ValueType::kText);
// A switch `--<id with dashes>` that is true when present.
Arg flag(std::string id, std::string help);
// A positional argument shown as <VALUE_NAME>.
Arg positional(std::string id, std::string value_name, std::string help,
               ValueType type = ValueType::kText, bool required = true);

struct LeafSpec {
  std::string name{};
  std::string about{};
  std::string record{};               // the argument group named after the record
  bool runtime = false;               // the record embeds RuntimeArgs
  std::vector<Arg> args{};            // the record's own arguments, in field order
  std::vector<ArgGroup> groups = {};  // further groups, after the arguments
};

// A leaf: its record group (listing its own arguments unless the record embeds
// another), the runtime options when the record embeds them, its own arguments,
// then its further groups.
Command leaf(LeafSpec spec);

// A group that requires one of `subcommands` and prints its help when given
// nothing after its name.
Command group(std::string name, std::string about, std::vector<Command> subcommands);

}  // namespace didiz::app::cli
