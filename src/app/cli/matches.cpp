#include "app/cli/matches.hpp"

#include <algorithm>

namespace didiz::app::cli {

ArgMatches::~ArgMatches() = default;

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  subcommand_ = std::make_unique<Subcommand>(Subcommand{std::move(name), std::move(matches)});
}

std::optional<Value> ArgMatches::take_one(const std::string& id) {
  auto it = args_.find(id);
  if (it == args_.end() || it->second.values.empty()) return std::nullopt;
  Value v = std::move(it->second.values.front());
  args_.erase(it);
  return v;
}

std::optional<std::string> ArgMatches::take_text(const std::string& id) {
  auto v = take_one(id);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
  return std::nullopt;
}

std::optional<std::filesystem::path> ArgMatches::take_path(const std::string& id) {
  auto v = take_one(id);
  if (!v) return std::nullopt;
  if (auto* p = std::get_if<std::filesystem::path>(&*v)) return std::move(*p);
  return std::nullopt;
}

std::optional<std::uint64_t> ArgMatches::take_u64(const std::string& id) {
  auto v = take_one(id);
  if (!v) return std::nullopt;
  if (auto* n = std::get_if<std::uint64_t>(&*v)) return *n;
  return std::nullopt;
}

std::vector<std::string> ArgMatches::take_texts(const std::string& id) {
  std::vector<std::string> out;
  auto it = args_.find(id);
  if (it == args_.end()) return out;
  for (auto& v : it->second.values) {
    if (auto* s = std::get_if<std::string>(&v)) out.push_back(std::move(*s));
  }
  args_.erase(it);
  return out;
}

bool ArgMatches::take_flag(const std::string& id) { return take_count(id) > 0; }

unsigned ArgMatches::take_count(const std::string& id) {
  auto it = args_.find(id);
  if (it == args_.end()) return 0;
  const unsigned n = it->second.occurrences;
  args_.erase(it);
  return n;
}

DecodeError ArgMatches::missing(std::string id) const {
  return DecodeError{DecodeError::Kind::kMissingRequiredArgument, path_, std::move(id)};
}

DecodeError ArgMatches::invalid_subcommand(std::string name) const {
  return DecodeError{DecodeError::Kind::kInvalidSubcommand, path_, std::move(name)};
}

Decoded<std::string> ArgMatches::require_text(const std::string& id) {
  if (auto v = take_text(id)) return std::move(*v);
  return std::unexpected(missing(id));
}

Decoded<std::filesystem::path> ArgMatches::require_path(const std::string& id) {
  if (auto v = take_path(id)) return std::move(*v);
  return std::unexpected(missing(id));
}

Decoded<std::uint64_t> ArgMatches::require_u64(const std::string& id) {
  if (auto v = take_u64(id)) return *v;
  return std::unexpected(missing(id));
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::take_subcommand() {
  if (!subcommand_) return std::nullopt;
  auto sub = std::move(subcommand_);
  return std::pair<std::string, ArgMatches>(std::move(sub->name), std::move(sub->matches));
}

Decoded<std::pair<std::string, ArgMatches>> ArgMatches::require_subcommand() {
  if (auto sub = take_subcommand()) return std::move(*sub);
  return std::unexpected(DecodeError{DecodeError::Kind::kMissingSubcommand, path_, {}});
}

}  // namespace didiz::app::cli
