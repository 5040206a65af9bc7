#pragma once
// Netrc files: machine entries with their login and password, loaded once at
// start for upstream credentials.
//
// Thread-safety: plain values.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace didiz::upstream {

struct NetrcMachine {
  std::string name;  // empty for the `default` entry
  std::optional<std::string> login;
  std::optional<std::string> password;
  std::optional<std::string> account;
};

struct Netrc {
  std::vector<NetrcMachine> machines;  // file order; `default` (if any) last
  // The entry for `host`, else the default entry, else null.
  const NetrcMachine* find(std::string_view host) const;
};

class NetrcError {
 public:
  enum class Kind : std::uint8_t { kRead, kNotAFile, kSyntax };
  NetrcError(Kind kind, std::filesystem::path path, std::string os_error = {})
      : kind_(kind), path_(std::move(path)), os_error_(std::move(os_error)) {}
  Kind kind() const { return kind_; }
  std::string message() const;
  core::Error to_error() const { return core::Error(message(), "upstream.netrc"); }

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::string os_error_;
};

// Tokens: machine NAME, default, login, password, account, macdef (its body
// runs to the next blank line); values may be double-quoted with backslash
// escapes. A keyword without its value, an unknown token or a login before
// any machine is a syntax error.
std::optional<Netrc> parse_netrc(std::string_view text);

// Checks that the path names a regular file (before and after opening),
// reads it as UTF-8 and parses it.
std::expected<Netrc, NetrcError> load_netrc_file(const std::filesystem::path& path);

}  // namespace didiz::upstream
