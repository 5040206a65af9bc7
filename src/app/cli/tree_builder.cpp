#include "app/cli/tree_builder.hpp"

#include <algorithm>

#include "app/cli/runtime_options.hpp"

namespace didiz::app::cli {
namespace {

std::string dashed(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace

Arg option(std::string id, std::string value_name, std::string help, ValueType type, bool required) {
  std::string long_name = dashed(id);
  Arg arg = positional(std::move(id), std::move(value_name), std::move(help), type, required);
  arg.long_name = std::move(long_name);
  return arg;
}

Arg required_option(std::string id, std::string value_name, std::string help, ValueType type) {
  return option(std::move(id), std::move(value_name), std::move(help), type, true);
}

Arg flag(std::string id, std::string help) {
  Arg arg = option(std::move(id), {}, std::move(help));
  arg.action = ArgAction::kFlag;
  return arg;
}

Arg positional(std::string id, std::string value_name, std::string help, ValueType type, bool required) {
  return Arg{.id = std::move(id),
             .value_name = std::move(value_name),
             .help = std::move(help),
             .type = type,
             .required = required};
}

Command leaf(LeafSpec spec) {
  Command cmd;
  cmd.name = std::move(spec.name);
  cmd.about = std::move(spec.about);
  ArgGroup record{.id = std::move(spec.record)};
  if (!spec.runtime) {
    for (const auto& arg : spec.args) record.members.push_back(arg.id);
  }
  cmd.groups.push_back(std::move(record));
  if (spec.runtime) add_runtime_options(cmd);
  for (auto& arg : spec.args) cmd.args.push_back(std::move(arg));
  for (auto& g : spec.groups) cmd.groups.push_back(std::move(g));
  return cmd;
}

Command group(std::string name, std::string about, std::vector<Command> subcommands) {
  return Command{.name = std::move(name),
                 .about = std::move(about),
                 .subcommands = std::move(subcommands),
                 .subcommand_required = true,
                 .help_on_empty = true};
}

}  // namespace didiz::app::cli
