#include "app/cli/parser.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "app/cli/help.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {

double name_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double jaro = (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
  // A shared beginning weighs more: misspellings tend to keep the first letters.
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

namespace {

constexpr double kSuggestThreshold = 0.8;

// Appends 'text' in single quotes, the text in the style of its role.
StyledString& quoted(StyledString& out, std::string_view text, Style style) {
  out.append("'");
  out.append(text, style);
  out.append("'");
  return out;
}

// The start of a tip line: "tip: ".
StyledString tip_line() {
  StyledString out;
  out.append("tip:", Style::kValid);
  out.append(" ");
  return out;
}

using Outcome = std::expected<void, ParseError>;

std::optional<std::string> most_similar(std::string_view typed,
                                        const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = kSuggestThreshold;
  for (const auto& c : candidates) {
    const double score = name_similarity(typed, c);
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

// A value that the next element may hold: not an option, but a lone "-" or a
// negative number is handed to the value type to judge.
bool looks_like_value(std::string_view e) {
  if (e.empty() || e[0] != '-' || e == "-") return true;
  return e.size() > 1 && e[1] >= '0' && e[1] <= '9';
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool all_digits(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Parser {
 public:
  Parser(const Command& root, const std::string& program, std::span<const std::string> args)
      : root_(root), program_(program), args_(args) {}

  std::expected<ArgMatches, ParseError> run() {
    return parse_level(root_, {program_}, {root_.name});
  }

 private:
  struct Level {
    const Command& cmd;
    const std::vector<std::string>& names;
    ArgMatches& matches;
  };

  std::expected<ArgMatches, ParseError> parse_level(const Command& cmd, std::vector<std::string> names,
                                                    std::vector<std::string> path) {
    ArgMatches matches(path);
    Level level{cmd, names, matches};
    if (cmd.help_on_empty && pos_ == args_.size()) {
      return std::unexpected(ParseError{ParseErrorKind::kDisplayHelpOnMissing, render_help(cmd, names)});
    }
    const std::vector<const Arg*> positionals = cmd.positionals();
    std::size_t next_positional = 0;
    bool trailing = false;
    auto positional_open = [&] { return next_positional < positionals.size(); };

    while (pos_ < args_.size()) {
      const std::string& e = args_[pos_++];
      if (!trailing && e == "--") {
        trailing = true;
        continue;
      }
      if (!trailing && e.size() > 2 && e.starts_with("--")) {
        const std::string_view body = std::string_view(e).substr(2);
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        if (!core::text::is_valid_utf8(name)) return std::unexpected(invalid_utf8(level));
        const Arg* arg = cmd.find_long(name);
        if (arg == nullptr) {
          return std::unexpected(unknown_argument(level, "--" + std::string(name), positional_open()));
        }
        std::optional<std::string> inline_value;
        if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
        DIDIZ_TRY_VOID(apply(level, *arg, std::move(inline_value)));
        continue;
      }
      if (!trailing && e.size() > 1 && e[0] == '-' && !(positional_open() && looks_like_value(e))) {
        DIDIZ_TRY_VOID(short_cluster(level, e, positional_open()));
        continue;
      }
      if (!cmd.subcommands.empty()) {
        if (!core::text::is_valid_utf8(e)) return std::unexpected(invalid_utf8(level));
        const Command* sub = cmd.find_subcommand(e);
        if (sub == nullptr) return std::unexpected(invalid_subcommand(level, e));
        if (sub->is_help_command) return std::unexpected(help_for(cmd, names));
        DIDIZ_TRY_VOID(validate(level));
        std::vector<std::string> sub_names = names;
        sub_names.push_back(sub->name);
        std::vector<std::string> sub_path = path;
        sub_path.push_back(sub->name);
        auto sub_matches = DIDIZ_TRY(parse_level(*sub, std::move(sub_names), std::move(sub_path)));
        matches.set_subcommand(sub->name, std::move(sub_matches));
        return matches;
      }
      if (!positional_open()) return std::unexpected(unknown_argument(level, e, false));
      const Arg& arg = *positionals[next_positional];
      DIDIZ_TRY_VOID(store_value(level, arg, e));
      if (arg.action != ArgAction::kAppend) ++next_positional;
    }

    for (const auto& arg : cmd.args) {
      if (arg.default_value && !matches.contains(arg.id)) {
        DIDIZ_TRY_VOID(store_value(level, arg, *arg.default_value));
      }
    }
    if (!cmd.subcommands.empty() && cmd.subcommand_required) {
      return std::unexpected(missing_subcommand(level));
    }
    DIDIZ_TRY_VOID(validate(level));
    return matches;
  }

  Outcome short_cluster(Level& level, const std::string& e, bool positional_open) {
    for (std::size_t j = 1; j < e.size(); ++j) {
      const char c = e[j];
      if (static_cast<unsigned char>(c) >= 0x80) {
        // A multi-byte character is never a short option; name it whole.
        auto cp = core::text::decode_utf8(std::string_view(e).substr(j));
        if (!cp) return std::unexpected(invalid_utf8(level));
        return std::unexpected(unknown_argument(level, "-" + e.substr(j, cp->length), positional_open));
      }
      const Arg* arg = level.cmd.find_short(c);
      if (arg == nullptr) {
        return std::unexpected(unknown_argument(level, std::string("-") + c, positional_open));
      }
      if (arg->takes_value()) {
        std::optional<std::string> value;
        if (j + 1 < e.size()) {
          std::string rest = e.substr(j + 1);
          if (rest.starts_with('=')) rest.erase(0, 1);
          value = std::move(rest);
        }
        return apply(level, *arg, std::move(value));
      }
      if (auto r = apply(level, *arg, std::nullopt); !r) return r;
    }
    return {};
  }

  Outcome apply(Level& level, const Arg& arg, std::optional<std::string> inline_value) {
    switch (arg.action) {
      case ArgAction::kHelp:
        if (inline_value) return std::unexpected(unexpected_value(level, arg, *inline_value));
        return std::unexpected(ParseError{ParseErrorKind::kDisplayHelp, render_help(level.cmd, level.names)});
      case ArgAction::kVersion: {
        if (inline_value) return std::unexpected(unexpected_value(level, arg, *inline_value));
        StyledString out;
        out.append(root_.name + " " + root_.version.value_or("") + "\n");
        return std::unexpected(ParseError{ParseErrorKind::kDisplayVersion, std::move(out)});
      }
      case ArgAction::kFlag:
      case ArgAction::kCount: {
        if (inline_value) return std::unexpected(unexpected_value(level, arg, *inline_value));
        if (arg.action == ArgAction::kFlag && level.matches.contains(arg.id)) {
          return std::unexpected(used_twice(level, arg));
        }
        if (auto r = check_conflicts(level, arg); !r) return r;
        auto& entry = level.matches.entry(arg.id);
        if (entry.occurrences < std::numeric_limits<std::uint8_t>::max()) ++entry.occurrences;
        return {};
      }
      case ArgAction::kSet:
      case ArgAction::kAppend: {
        if (arg.action == ArgAction::kSet && level.matches.contains(arg.id)) {
          return std::unexpected(used_twice(level, arg));
        }
        if (!inline_value) {
          if (pos_ < args_.size() && looks_like_value(args_[pos_])) {
            inline_value = args_[pos_++];
          } else {
            return std::unexpected(missing_value(level, arg));
          }
        }
        return store_value(level, arg, *inline_value);
      }
    }
    return {};
  }

  Outcome store_value(Level& level, const Arg& arg, const std::string& raw) {
    if (auto r = check_conflicts(level, arg); !r) return r;
    Value value;
    switch (arg.type) {
      case ValueType::kText:
        if (!core::text::is_valid_utf8(raw)) return std::unexpected(invalid_utf8(level));
        value = raw;
        break;
      case ValueType::kPath:
        if (raw.empty()) return std::unexpected(invalid_value(level, arg, raw, "a path must not be empty"));
        value = std::filesystem::path(raw);
        break;
      case ValueType::kU16:
      case ValueType::kU64: {
        const std::uint64_t max = arg.type == ValueType::kU16 ? std::numeric_limits<std::uint16_t>::max()
                                                              : std::numeric_limits<std::uint64_t>::max();
        const auto n = parse_unsigned(raw);
        if (!n || *n > max) {
          const std::string reason = all_digits(raw)
                                         ? "the value must be at most " + std::to_string(max)
                                         : "not an unsigned decimal integer";
          return std::unexpected(invalid_value(level, arg, raw, reason));
        }
        value = *n;
        break;
      }
      case ValueType::kEnum: {
        const bool known = std::any_of(arg.possible_values.begin(), arg.possible_values.end(),
                                       [&](const PossibleValue& pv) { return pv.name == raw; });
        if (!known) return std::unexpected(invalid_value(level, arg, raw, {}));
        value = raw;
        break;
      }
    }
    auto& entry = level.matches.entry(arg.id);
    entry.values.push_back(std::move(value));
    ++entry.occurrences;
    return {};
  }

  // A second member of an exclusive group is refused, naming the later one first.
  Outcome check_conflicts(Level& level, const Arg& arg) {
    for (const auto& group : level.cmd.groups) {
      if (group.multiple) continue;
      if (std::find(group.members.begin(), group.members.end(), arg.id) == group.members.end()) continue;
      for (const auto& other_id : group.members) {
        if (other_id == arg.id || !level.matches.contains(other_id)) continue;
        const Arg* other = level.cmd.find_arg(other_id);
        StyledString message;
        message.append("the argument ");
        quoted(message, display_name(arg), Style::kInvalid);
        message.append(" cannot be used with ");
        quoted(message, other != nullptr ? display_name(*other) : other_id, Style::kInvalid);
        return std::unexpected(usage_error(ParseErrorKind::kArgumentConflict, message, {}, usage(level)));
      }
    }
    return {};
  }

  Outcome validate(Level& level) {
    const Command& cmd = level.cmd;
    std::vector<StyledString> missing;
    auto add = [&](const std::string& text) {
      StyledString line;
      line.append(text, Style::kValid);
      missing.push_back(std::move(line));
    };
    for (const auto& arg : cmd.args) {
      if (arg.required && !arg.positional() && !level.matches.contains(arg.id)) add(display_name(arg));
    }
    for (const auto& group : cmd.groups) {
      if (!group.required) continue;
      const bool any = std::any_of(group.members.begin(), group.members.end(),
                                   [&](const std::string& id) { return level.matches.contains(id); });
      if (any) continue;
      std::string text = "<";
      for (std::size_t i = 0; i < group.members.size(); ++i) {
        const Arg* arg = cmd.find_arg(group.members[i]);
        if (i != 0) text += "|";
        text += arg != nullptr ? display_name(*arg) : group.members[i];
      }
      add(text + ">");
    }
    for (const Arg* arg : cmd.positionals()) {
      if (arg->required && !level.matches.contains(arg->id)) add(display_name(*arg));
    }
    if (missing.empty()) return {};
    StyledString message;
    message.append("the following required arguments were not provided:");
    return std::unexpected(
        usage_error(ParseErrorKind::kMissingRequiredArgument, message, missing, usage(level)));
  }

  // `help` followed by subcommand names: the help of the command they name.
  ParseError help_for(const Command& parent, const std::vector<std::string>& names) {
    const Command* target = &parent;
    std::vector<std::string> target_names = names;
    while (pos_ < args_.size()) {
      const std::string& name = args_[pos_++];
      if (name == "-h" || name == "--help") {
        // `help --help`: the help of the help subcommand itself.
        const Command* help = parent.find_subcommand("help");
        std::vector<std::string> help_names = names;
        help_names.push_back("help");
        return ParseError{ParseErrorKind::kDisplayHelp, render_help(*help, help_names)};
      }
      const Command* sub = target->find_subcommand(name);
      if (sub == nullptr) {
        std::vector<std::string> help_names = names;
        help_names.push_back("help");
        const Command* help = parent.find_subcommand("help");
        Level level{help != nullptr ? *help : parent, help_names, scratch_};
        return invalid_subcommand(level, name, target);
      }
      target = sub;
      target_names.push_back(sub->name);
    }
    return ParseError{ParseErrorKind::kDisplayHelp, render_help(*target, target_names)};
  }

  StyledString usage(const Level& level) const { return render_usage(level.cmd, level.names); }

  ParseError invalid_utf8(const Level& level) const {
    StyledString message;
    message.append("invalid UTF-8 was detected in one or more arguments");
    return usage_error(ParseErrorKind::kInvalidUtf8, message, {}, usage(level));
  }

  ParseError unknown_argument(const Level& level, const std::string& typed, bool positional_open) const {
    StyledString message;
    message.append("unexpected argument ");
    quoted(message, core::text::utf8_lossy(typed), Style::kInvalid);
    message.append(" found");
    std::vector<StyledString> details;
    std::optional<std::string> similar;
    if (typed.starts_with("--")) {
      std::vector<std::string> longs;
      for (const auto& arg : level.cmd.args) {
        if (!arg.long_name.empty()) longs.push_back(arg.long_name);
      }
      similar = most_similar(std::string_view(typed).substr(2), longs);
    }
    if (similar) {
      StyledString tip = tip_line();
      tip.append("a similar argument exists: ");
      quoted(tip, "--" + *similar, Style::kValid);
      details.push_back(std::move(tip));
    } else if (typed.starts_with('-') && positional_open) {
      StyledString tip = tip_line();
      tip.append("to pass ");
      quoted(tip, typed, Style::kValid);
      tip.append(" as a value, use ");
      quoted(tip, "-- " + typed, Style::kValid);
      details.push_back(std::move(tip));
    }
    return usage_error(ParseErrorKind::kUnknownArgument, message, details, usage(level));
  }

  ParseError invalid_subcommand(const Level& level, const std::string& typed,
                                const Command* listing = nullptr) const {
    const Command& owner = listing != nullptr ? *listing : level.cmd;
    StyledString message;
    message.append("unrecognized subcommand ");
    quoted(message, core::text::utf8_lossy(typed), Style::kInvalid);
    std::vector<std::string> names;
    for (const auto& sub : owner.subcommands) names.push_back(sub.name);
    std::vector<StyledString> details;
    if (auto similar = most_similar(typed, names)) {
      StyledString tip = tip_line();
      tip.append("a similar subcommand exists: ");
      quoted(tip, *similar, Style::kValid);
      details.push_back(std::move(tip));
    }
    return usage_error(ParseErrorKind::kInvalidSubcommand, message, details, usage(level));
  }

  ParseError missing_subcommand(const Level& level) const {
    return missing_subcommand_error(level.cmd, level.names);
  }

  ParseError invalid_value(const Level& level, const Arg& arg, const std::string& raw,
                           const std::string& reason) const {
    StyledString message;
    message.append("invalid value ");
    quoted(message, core::text::utf8_lossy(raw), Style::kInvalid);
    message.append(" for ");
    quoted(message, display_name(arg), Style::kLiteral);
    if (!reason.empty()) message.append(": " + reason);
    std::vector<StyledString> details;
    if (!arg.possible_values.empty()) {
      StyledString line;
      line.append("[possible values: ", Style::kContext);
      for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
        if (i != 0) line.append(", ", Style::kContext);
        line.append(arg.possible_values[i].name, Style::kValid);
      }
      line.append("]", Style::kContext);
      details.push_back(std::move(line));
    }
    return usage_error(ParseErrorKind::kInvalidValue, message, details, usage(level));
  }

  ParseError missing_value(const Level& level, const Arg& arg) const {
    StyledString message;
    message.append("a value is required for ");
    quoted(message, display_name(arg), Style::kLiteral);
    message.append(" but none was supplied");
    return usage_error(ParseErrorKind::kMissingValue, message, {}, usage(level));
  }

  ParseError unexpected_value(const Level& level, const Arg& arg, const std::string& value) const {
    StyledString message;
    message.append("unexpected value ");
    quoted(message, core::text::utf8_lossy(value), Style::kInvalid);
    message.append(" for ");
    quoted(message, display_name(arg), Style::kLiteral);
    message.append(" found; no more were expected");
    return usage_error(ParseErrorKind::kUnexpectedValue, message, {}, usage(level));
  }

  ParseError used_twice(const Level& level, const Arg& arg) const {
    StyledString message;
    message.append("the argument ");
    quoted(message, display_name(arg), Style::kLiteral);
    message.append(" cannot be used multiple times");
    return usage_error(ParseErrorKind::kArgumentUsedTwice, message, {}, usage(level));
  }

  const Command& root_;
  const std::string& program_;
  std::span<const std::string> args_;
  std::size_t pos_ = 0;
  ArgMatches scratch_;
};

}  // namespace

std::expected<ArgMatches, ParseError> parse_command_line(const Command& root, const std::string& program,
                                                         std::span<const std::string> args) {
  return Parser(root, program, args).run();
}

}  // namespace didiz::app::cli
