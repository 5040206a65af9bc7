#include "app/cli/help.hpp"

#include <algorithm>
#include <string_view>

namespace didiz::app::cli {
namespace {

bool is_automatic(const Arg& arg) {
  return arg.action == ArgAction::kHelp || arg.action == ArgAction::kVersion;
}

// The members of a required, exclusive group as shown in usage lines:
// <--password-stdin|--password-file <PATH>>.
StyledString group_usage(const Command& cmd, const ArgGroup& group) {
  StyledString out;
  out.append("<", Style::kPlaceholder);
  bool first = true;
  for (const auto& id : group.members) {
    const Arg* arg = cmd.find_arg(id);
    if (arg == nullptr) continue;
    if (!first) out.append("|", Style::kPlaceholder);
    first = false;
    out.append("--" + arg->long_name, Style::kLiteral);
    if (arg->takes_value()) out.append(" <" + arg->value_name + ">", Style::kPlaceholder);
  }
  out.append(">", Style::kPlaceholder);
  return out;
}

bool in_required_group(const Command& cmd, const Arg& arg) {
  return std::any_of(cmd.groups.begin(), cmd.groups.end(), [&](const ArgGroup& g) {
    return g.required && std::find(g.members.begin(), g.members.end(), arg.id) != g.members.end();
  });
}

StyledString left_column(const Arg& arg, bool any_short) {
  StyledString out;
  out.append("  ");
  if (arg.positional()) {
    out.append(arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]", Style::kPlaceholder);
    if (arg.action == ArgAction::kAppend) out.append("...", Style::kPlaceholder);
    return out;
  }
  if (arg.short_name != 0) {
    out.append(std::string("-") + arg.short_name, Style::kLiteral);
    if (!arg.long_name.empty()) out.append(", ");
  } else if (any_short) {
    out.append("    ");
  }
  if (!arg.long_name.empty()) out.append("--" + arg.long_name, Style::kLiteral);
  if (arg.takes_value()) out.append(" <" + arg.value_name + ">", Style::kPlaceholder);
  if (arg.action == ArgAction::kCount) out.append("...", Style::kLiteral);
  return out;
}

StyledString right_column(const Arg& arg) {
  StyledString out;
  out.append(arg.help);
  if (arg.default_value) {
    if (!out.empty()) out.append(" ");
    out.append("[default: " + *arg.default_value + "]", Style::kContext);
  }
  if (!arg.possible_values.empty()) {
    std::string values;
    for (const auto& pv : arg.possible_values) {
      if (!values.empty()) values += ", ";
      values += pv.name;
    }
    if (!out.empty()) out.append(" ");
    out.append("[possible values: " + values + "]", Style::kContext);
  }
  return out;
}

struct Row {
  StyledString left;
  StyledString right;
};

struct Section {
  std::string heading;
  std::vector<Row> rows;
};

}  // namespace

StyledString render_usage(const Command& cmd, const std::vector<std::string>& names) {
  StyledString out;
  std::string path;
  for (const auto& name : names) path += (path.empty() ? "" : " ") + name;
  out.append(path, Style::kLiteral);
  if (cmd.is_help_command) {
    out.append(" [COMMAND]...", Style::kPlaceholder);
    return out;
  }
  if (!cmd.subcommands.empty()) {
    out.append(cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]", Style::kPlaceholder);
    return out;
  }
  const bool any_optional = std::any_of(cmd.args.begin(), cmd.args.end(), [&](const Arg& a) {
    return !a.positional() && !is_automatic(a) && !a.required && !in_required_group(cmd, a);
  });
  if (any_optional) out.append(" [OPTIONS]", Style::kPlaceholder);
  for (const auto& arg : cmd.args) {
    if (arg.positional() || !arg.required) continue;
    out.append(" ");
    out.append("--" + arg.long_name, Style::kLiteral);
    if (arg.takes_value()) out.append(" <" + arg.value_name + ">", Style::kPlaceholder);
  }
  for (const auto& group : cmd.groups) {
    if (!group.required) continue;
    out.append(" ");
    out.append(group_usage(cmd, group));
  }
  for (const Arg* arg : cmd.positionals()) {
    const std::string name = arg->required ? "<" + arg->value_name + ">" : "[" + arg->value_name + "]";
    out.append(" " + name + (arg->action == ArgAction::kAppend ? "..." : ""), Style::kPlaceholder);
  }
  return out;
}

StyledString render_help(const Command& cmd, const std::vector<std::string>& names) {
  std::vector<Section> sections;
  auto section = [&](const std::string& heading) -> Section& {
    for (auto& s : sections) {
      if (s.heading == heading) return s;
    }
    sections.push_back(Section{heading, {}});
    return sections.back();
  };

  if (!cmd.subcommands.empty()) {
    Section& commands = section("Commands");
    for (const auto& sub : cmd.subcommands) {
      StyledString left;
      left.append("  ");
      left.append(sub.name, Style::kLiteral);
      StyledString right;
      right.append(sub.about);
      commands.rows.push_back({std::move(left), std::move(right)});
    }
  }
  const bool any_short = std::any_of(cmd.args.begin(), cmd.args.end(),
                                     [](const Arg& a) { return a.short_name != 0; });
  for (const auto& arg : cmd.args) {
    if (arg.positional()) section("Arguments");
  }
  section("Options");
  for (const auto& arg : cmd.args) {
    const std::string heading =
        !arg.heading.empty() ? arg.heading : (arg.positional() ? "Arguments" : "Options");
    section(heading).rows.push_back({left_column(arg, any_short), right_column(arg)});
  }

  std::size_t width = 0;
  for (const auto& s : sections) {
    for (const auto& row : s.rows) width = std::max(width, row.left.width());
  }

  StyledString out;
  if (!cmd.about.empty()) {
    out.append(cmd.about);
    out.append("\n\n");
  }
  out.append("Usage:", Style::kUsage);
  out.append(" ");
  out.append(render_usage(cmd, names));
  out.append("\n");
  for (const auto& s : sections) {
    if (s.rows.empty()) continue;
    out.append("\n");
    out.append(s.heading + ":", Style::kHeader);
    out.append("\n");
    for (const auto& row : s.rows) {
      out.append(row.left);
      if (!row.right.empty()) {
        out.append(std::string(width - row.left.width() + 2, ' '));
        out.append(row.right);
      }
      out.append("\n");
    }
  }
  if (!cmd.after_help.empty()) {
    out.append("\n");
    out.append(cmd.after_help);
    out.append("\n");
  }
  return out;
}

}  // namespace didiz::app::cli
