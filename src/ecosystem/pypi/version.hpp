#pragma once
// Version: a Python release version in the PEP 440 grammar, as installers read
// it: surrounding white space, a leading "v", upper case, the alternative
// spellings of pre-, post- and development releases and the "-", "_" and "."
// separators are accepted and normalised away. Equality and ordering are the
// PEP 440 ones, so 1.0 equals 1.0.0 while their canonical texts differ.
//
// Numbers are unsigned 64-bit; a component beyond that range does not parse
// (nobody numbers releases that way, and refusing is safer than wrapping).
//
// Immutable value once parsed; safe to share between threads. Paths that keep
// many copies hold a SharedVersion.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace didiz::pypi {

enum class PreReleaseKind : std::uint8_t { kAlpha, kBeta, kReleaseCandidate };

struct PreRelease {
  PreReleaseKind kind = PreReleaseKind::kAlpha;
  std::uint64_t number = 0;
  friend bool operator==(const PreRelease&, const PreRelease&) = default;
};

// One dot-separated piece of a local label: a number or lower-case letters and
// digits. Numbers sort above texts; texts compare byte-wise.
using LocalSegment = std::variant<std::uint64_t, std::string>;

// The parts of a version as read, before any comparison rule applies.
struct VersionParts {
  std::uint64_t epoch = 0;
  std::vector<std::uint64_t> release;
  std::optional<PreRelease> pre;
  std::optional<std::uint64_t> post;
  std::optional<std::uint64_t> dev;
  std::vector<LocalSegment> local;
};

class Version {
 public:
  // The version "0".
  Version() { parts_.release = {0}; }
  // REQUIRES: `parts.release` is not empty.
  explicit Version(VersionParts parts) : parts_(std::move(parts)) {}

  // Parses `text`; the error's message names the text and says why.
  static core::Result<Version> parse(std::string_view text);

  std::uint64_t epoch() const { return parts_.epoch; }
  // Never empty.
  const std::vector<std::uint64_t>& release() const { return parts_.release; }
  const std::optional<PreRelease>& pre() const { return parts_.pre; }
  const std::optional<std::uint64_t>& post() const { return parts_.post; }
  const std::optional<std::uint64_t>& dev() const { return parts_.dev; }
  const std::vector<LocalSegment>& local() const { return parts_.local; }

  bool is_prerelease() const { return pre().has_value() || dev().has_value(); }
  bool is_postrelease() const { return post().has_value(); }
  bool has_local() const { return !local().empty(); }

  // The canonical (normal form) text: "N!" only for a non-zero epoch, the
  // release as written numerically, then aN/bN/rcN, .postN, .devN and +local.
  std::string to_string() const;

  // This version without its local label.
  Version public_version() const;
  // Epoch and release only.
  Version base_version() const;
  // This version with trailing zero release components dropped (at least one
  // stays): the key under which 1, 1.0 and 1.0.0 name one release.
  Version without_trailing_zeros() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

 private:
  VersionParts parts_;
};

using SharedVersion = std::shared_ptr<const Version>;

// The parsed version shared by reference count, or nothing when `text` is not a
// version (the reason is dropped).
std::optional<SharedVersion> parse_pep440_version(std::string_view text);

// The release key of a version text (Version::without_trailing_zeros in
// canonical form: 1.0.0 gives "1", 2!1.0.0rc1 gives "2!1rc1"), or nothing when
// the text is not a version.
std::optional<std::string> normalize_release_version(std::string_view text);

}  // namespace didiz::pypi
