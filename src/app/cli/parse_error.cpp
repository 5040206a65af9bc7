#include "app/cli/parse_error.hpp"

#include "app/cli/help.hpp"

namespace didiz::app::cli {

ParseError usage_error(ParseErrorKind kind, const StyledString& message,
                       const std::vector<StyledString>& details, const StyledString& usage) {
  StyledString out;
  out.append("error:", Style::kError);
  out.append(" ");
  out.append(message);
  out.append("\n");
  for (const auto& line : details) {
    out.append("  ");
    out.append(line);
    out.append("\n");
  }
  out.append("\n");
  out.append("Usage:", Style::kUsage);
  out.append(" ");
  out.append(usage);
  out.append("\n\nFor more information, try '");
  out.append("--help", Style::kLiteral);
  out.append("'.\n");
  return ParseError{kind, std::move(out)};
}

ParseError missing_subcommand_error(const Command& cmd, const std::vector<std::string>& names) {
  StyledString message;
  message.append("'");
  std::string full;
  for (const auto& n : names) full += (full.empty() ? "" : " ") + n;
  message.append(full, Style::kInvalid);
  message.append("' requires a subcommand but one was not provided");
  std::string list;
  for (const auto& sub : cmd.subcommands) list += (list.empty() ? "" : ", ") + sub.name;
  StyledString line;
  line.append("[subcommands: " + list + "]", Style::kContext);
  return usage_error(ParseErrorKind::kMissingSubcommand, message, {line}, render_usage(cmd, names));
}

ParseError format_decode_error(const Command& root, const std::string& program,
                               const DecodeError& error) {
  // Walk down the tree as far as the recorded path reaches.
  const Command* cmd = &root;
  std::vector<std::string> names{program};
  for (std::size_t i = 1; i < error.command_path.size(); ++i) {
    const Command* sub = cmd->find_subcommand(error.command_path[i]);
    if (sub == nullptr) break;
    cmd = sub;
    names.push_back(sub->name);
  }
  const StyledString usage = render_usage(*cmd, names);
  StyledString message;
  switch (error.kind) {
    case DecodeError::Kind::kMissingRequiredArgument: {
      const Arg* arg = cmd->find_arg(error.name);
      StyledString line;
      line.append(arg != nullptr ? display_name(*arg) : error.name, Style::kValid);
      message.append("the following required arguments were not provided:");
      return usage_error(ParseErrorKind::kMissingRequiredArgument, message, {line}, usage);
    }
    case DecodeError::Kind::kMissingSubcommand:
      return missing_subcommand_error(*cmd, names);
    case DecodeError::Kind::kInvalidSubcommand:
      message.append("unrecognized subcommand '");
      message.append(error.name, Style::kInvalid);
      message.append("'");
      return usage_error(ParseErrorKind::kInvalidSubcommand, message, {}, usage);
  }
  return usage_error(ParseErrorKind::kInvalidSubcommand, message, {}, usage);
}

}  // namespace didiz::app::cli
