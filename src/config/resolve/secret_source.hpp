#pragma once
// Where a configured secret comes from, and how it is chosen and read.
//
// A secret key may be written inline, as a `_file` sibling naming a file, or (for
// some keys) as an `_env` sibling naming an environment variable. Selection only
// records the source; the secret is read when its consumer is built, so that
// resolving a configuration never touches secret files. Nothing here logs or
// keeps a secret it reads.
//
// Thread-safety: plain values; the readers touch only the file or variable they
// are given.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace didiz::config::resolve {

struct InlineSecret {
  std::string text;  // exactly as written
  friend bool operator==(const InlineSecret&, const InlineSecret&) = default;
};
struct FileSecret {
  std::filesystem::path path;
  friend bool operator==(const FileSecret&, const FileSecret&) = default;
};
struct EnvSecret {
  std::string var;  // the name exactly as written
  friend bool operator==(const EnvSecret&, const EnvSecret&) = default;
};
using SecretSource = std::variant<InlineSecret, FileSecret, EnvSecret>;

// Largest secret file and password input, in bytes.
inline constexpr std::size_t kSecretLimit = 1048576;

inline constexpr std::string_view kAtMostOneOfThree =
    "set at most one of a secret, its `_file` sibling, and its `_env` sibling";
inline constexpr std::string_view kAtMostOneOfTwo = "set at most one of a secret and its `_file` sibling";
inline constexpr std::string_view kBlankEnvName = "`_env` names an environment variable and must not be empty";

// Looks an environment variable up: its raw bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
EnvLookup process_env();

// Chooses among the three forms of one key. Returns no source when none is
// given (the section decides whether that is allowed), else the source, else an
// error whose message is the reason the section wraps in its own error.
core::Result<std::optional<SecretSource>> select_secret_source(
    const std::optional<std::string>& value, const std::optional<std::filesystem::path>& file,
    const std::optional<std::string>& env);

// Reads a secret: inline text unchanged; a file's UTF-8 text within kSecretLimit,
// trimmed of white space and not empty; a variable's value trimmed and not empty.
core::Result<std::string> read_secret_source(const SecretSource& source, const EnvLookup& env = process_env());

// Reads a bounded secret input to its end: at most `limit` bytes, one final line
// ending ("\r\n" or "\n") removed, UTF-8 required, empty allowed.
// `reader(buffer, size)` returns the bytes read (0 at the end) or -1 on error.
using ByteReader = std::function<long(char* buffer, std::size_t size)>;
core::Result<std::string> read_secret_input(const ByteReader& reader, std::string_view label,
                                            std::size_t limit = kSecretLimit);

// The administrator password of the bootstrap command: from `path` when given,
// else from standard input.
core::Result<std::string> read_password_input(const std::optional<std::filesystem::path>& path,
                                              std::FILE* standard_input = stdin);

// Trims Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_space(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace didiz::config::resolve
