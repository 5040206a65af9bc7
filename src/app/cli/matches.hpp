#pragma once
// The parse result: which arguments a command line gave each command on the
// chosen path, with their converted values, and the chosen subcommand. Decoders
// take values out of it (hence the non-const accessors) to fill the argument
// records; a value that a record requires but the result lacks is a DecodeError.
//
// Thread-safety: a plain value, used by one thread at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace didiz::app::cli {

// A converted value: text (kText, kEnum), path (kPath) or number (kU16, kU64).
using Value = std::variant<std::string, std::filesystem::path, std::uint64_t>;

// Why a parse result could not be decoded into the argument records. Not reached
// with a consistent command tree: the parser refuses such command lines first.
struct DecodeError {
  enum class Kind { kMissingRequiredArgument, kMissingSubcommand, kInvalidSubcommand };
  Kind kind;
  std::vector<std::string> command_path;  // names from the root to the command concerned
  std::string name;                       // the argument id or the subcommand name
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

class ArgMatches {
 public:
  struct Entry {
    std::vector<Value> values;
    unsigned occurrences = 0;
  };
  struct Subcommand;

  ArgMatches() = default;
  explicit ArgMatches(std::vector<std::string> path) : path_(std::move(path)) {}
  ArgMatches(ArgMatches&&) noexcept = default;
  ArgMatches& operator=(ArgMatches&&) noexcept = default;
  ~ArgMatches();

  // The names of the commands from the root to this one.
  const std::vector<std::string>& path() const { return path_; }

  // Parser side.
  Entry& entry(const std::string& id) { return args_[id]; }
  bool contains(const std::string& id) const { return args_.contains(id); }
  void set_subcommand(std::string name, ArgMatches matches);

  // Decoder side: each take_* removes what it returns.
  std::optional<std::string> take_text(const std::string& id);
  std::optional<std::filesystem::path> take_path(const std::string& id);
  std::optional<std::uint64_t> take_u64(const std::string& id);
  std::vector<std::string> take_texts(const std::string& id);
  bool take_flag(const std::string& id);
  unsigned take_count(const std::string& id);

  Decoded<std::string> require_text(const std::string& id);
  Decoded<std::filesystem::path> require_path(const std::string& id);
  Decoded<std::uint64_t> require_u64(const std::string& id);

  // The chosen subcommand's name and matches, or nothing.
  std::optional<std::pair<std::string, ArgMatches>> take_subcommand();
  // Same, but a missing subcommand is the decode error for it.
  Decoded<std::pair<std::string, ArgMatches>> require_subcommand();

  DecodeError missing(std::string id) const;
  DecodeError invalid_subcommand(std::string name) const;

 private:
  std::optional<Value> take_one(const std::string& id);

  std::vector<std::string> path_;
  std::map<std::string, Entry, std::less<>> args_;
  std::unique_ptr<Subcommand> subcommand_;
};

struct ArgMatches::Subcommand {
  std::string name;
  ArgMatches matches;
};

}  // namespace didiz::app::cli
