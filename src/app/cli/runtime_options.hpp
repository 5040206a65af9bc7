#pragma once
// The parser side of RuntimeArgs: declaring the thirteen runtime and logging
// options on a subcommand and taking their values back out of its parse result.
//
// Stateless functions; safe from any thread.

#include <vector>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"
#include "app/cli/value_enums.hpp"

namespace didiz::app::cli {

// Adds the thirteen options to `cmd` after what it already declares; the last
// five under the help heading "Logging".
Command& add_runtime_options(Command& cmd);

// Takes the thirteen values out of a parse result of a command built with
// add_runtime_options. Cannot fail: absent options decode as absent or false.
RuntimeArgs decode_runtime_args(ArgMatches& matches);

// The possible values of a value enumeration, for an argument of type kEnum.
template <class E>
std::vector<PossibleValue> possible_values() {
  std::vector<PossibleValue> out;
  for (const auto& v : enum_variants<E>()) out.push_back({std::string(v.text), std::string(v.help)});
  return out;
}

// Takes an enumeration value that the parser already checked against the
// possible values.
template <class E>
std::optional<E> take_enum(ArgMatches& matches, const std::string& id) {
  auto text = matches.take_text(id);
  if (!text) return std::nullopt;
  return parse_exact<E>(*text);
}

}  // namespace didiz::app::cli
