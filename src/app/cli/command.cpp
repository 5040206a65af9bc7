#include "app/cli/command.hpp"

namespace didiz::app::cli {

const Command* Command::find_subcommand(std::string_view n) const {
  for (const auto& sub : subcommands) {
    if (sub.name == n) return &sub;
  }
  return nullptr;
}

const Arg* Command::find_long(std::string_view n) const {
  for (const auto& arg : args) {
    if (!arg.long_name.empty() && arg.long_name == n) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_short(char c) const {
  for (const auto& arg : args) {
    if (arg.short_name != 0 && arg.short_name == c) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_arg(std::string_view i) const {
  for (const auto& arg : args) {
    if (arg.id == i) return &arg;
  }
  return nullptr;
}

std::vector<const Arg*> Command::positionals() const {
  std::vector<const Arg*> out;
  for (const auto& arg : args) {
    if (arg.positional()) out.push_back(&arg);
  }
  return out;
}

namespace {

void add_entries(Command& cmd, bool root) {
  for (auto& sub : cmd.subcommands) add_entries(sub, false);
  cmd.args.push_back(Arg{.id = "help", .long_name = "help", .short_name = 'h',
                         .help = "Print help", .action = ArgAction::kHelp});
  if (root && cmd.version) {
    cmd.args.push_back(Arg{.id = "version", .long_name = "version", .short_name = 'V',
                           .help = "Print version", .action = ArgAction::kVersion});
  }
  if (!cmd.subcommands.empty()) {
    Command help{.name = "help",
                 .about = "Print this message or the help of the given subcommand(s)",
                 .is_help_command = true};
    help.args.push_back(Arg{.id = "subcommand", .value_name = "COMMAND",
                            .help = "Print help for the subcommand(s)",
                            .action = ArgAction::kAppend});
    cmd.subcommands.push_back(std::move(help));
  }
}

}  // namespace

void add_automatic_entries(Command& root) { add_entries(root, true); }

std::string display_name(const Arg& arg) {
  if (arg.positional()) {
    std::string out = "<" + arg.value_name + ">";
    if (arg.action == ArgAction::kAppend) out += "...";
    return out;
  }
  std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
  if (arg.takes_value()) out += " <" + arg.value_name + ">";
  return out;
}

}  // namespace didiz::app::cli
