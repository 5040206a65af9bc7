#pragma once
// The scanner of the PEP 440 version grammar shared by version texts and the
// versions inside specifiers (which may end in ".*" and, for some operators,
// may not carry a local label). Internal to the version and specifier parsers.
//
// Stateless apart from its cursor; one scanner per parse.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

struct ScannedVersion {
  VersionParts parts;
  bool wildcard = false;  // the release was followed by ".*"
};

class VersionScanner {
 public:
  explicit VersionScanner(std::string_view text) : text_(text) {}

  // Reads one version at the cursor. With `allow_wildcard`, ".*" may follow the
  // release, and then nothing of the version may follow. The error is a short
  // reason in lower case.
  core::Result<ScannedVersion> scan_version(bool allow_local, bool allow_wildcard);

  bool at_end() const { return pos_ == text_.size(); }
  std::size_t position() const { return pos_; }

 private:
  bool peek_digit() const;
  // Reads a run of ASCII digits; nothing when there is none; an error when
  // it exceeds 64 bits.
  core::Result<std::optional<std::uint64_t>> number();
  // Consumes `word` ignoring ASCII case.
  bool word(std::string_view word);
  bool separator();  // one of "-", "_", "."

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace didiz::pypi
