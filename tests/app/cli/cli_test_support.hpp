#pragma once
// Runs a command line through the same steps as the process entry (parse against
// a fresh tree, then decode) and returns the decoded Cli or the parse error.

#include <expected>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "app/cli/parse_error.hpp"
#include "app/cli/parser.hpp"

namespace didiz::app::cli::test_support {

inline std::expected<Cli, ParseError> run_cli(const std::vector<std::string>& args) {
  const Command tree = build_command_tree();
  auto matches = parse_command_line(tree, "didiz", args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  auto decoded = decode_cli(std::move(*matches));
  if (!decoded) return std::unexpected(format_decode_error(tree, "didiz", decoded.error()));
  return std::move(*decoded);
}

inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace didiz::app::cli::test_support
