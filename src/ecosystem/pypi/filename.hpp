#pragma once
// Python distribution file names: the strict parser that decides whether a
// name is an acceptable wheel (name-version(-build)?-python-abi-platform.whl)
// or source distribution (name-version.tar.gz or .zip) and splits it into
// typed parts, and lenient extractors that pull one component out of
// whatever names upstream indexes publish, without validating them.
//
// The strict parser accepts exactly ".whl", ".tar.gz" and ".zip" in lower
// case; the extractors know more archive suffixes and ignore ASCII case.
//
// Stateless free functions and immutable values; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

enum class DistributionKind : std::uint8_t { kWheel = 0, kSdistTarGz = 1, kSdistZip = 2 };

// "wheel" for wheels, "sdist" for both source forms: the package type that
// policies judge.
std::string_view distribution_package_type(DistributionKind kind);

struct DistributionFilename {
  std::string name;             // as written in the file name
  std::string normalized_name;  // normalize_project_name(name)
  SharedVersion version;        // never null
  std::optional<std::string> python_tag;    // wheels only
  std::optional<std::string> platform_tag;  // wheels only
  DistributionKind kind = DistributionKind::kWheel;
};

class DistributionFilenameError {
 public:
  enum class Kind : std::uint8_t {
    kUnsupportedExtension,
    kLegacyEgg,
    kInvalidWheelShape,
    kInvalidSdistShape,
    kInvalidName,
    kInvalidVersion,
    kInvalidTag,
  };

  DistributionFilenameError(Kind kind, std::string payload = {}) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind() const { return kind_; }
  // The offending component for InvalidName, InvalidVersion and InvalidTag.
  const std::string& payload() const { return payload_; }

  // The text a client is shown after "invalid distribution filename <name>: ".
  std::string message() const;
  // The variant's name, with the quoted payload in parentheses where there is
  // one: InvalidTag("b1").
  std::string debug() const;

  friend bool operator==(const DistributionFilenameError&, const DistributionFilenameError&) = default;

 private:
  Kind kind_;
  std::string payload_;
};

// REQUIRES: `filename` is the bare file name (no directory part, no
// ".metadata" or ".provenance" suffix).
std::expected<DistributionFilename, DistributionFilenameError> parse_distribution_filename(std::string_view filename);

// The raw project component of a file name, or nothing.
std::optional<std::string_view> distribution_filename_project(std::string_view filename);
// The raw version field of a file name, or nothing.
std::optional<std::string_view> distribution_filename_version_part(std::string_view filename);
// The version component, refusing source-distribution names whose split
// between name and version is ambiguous (foo-1.0-1.tar.gz).
std::optional<std::string_view> distribution_filename_version(std::string_view filename);
// A wheel's Python tag, or "source" for every other file.
std::string_view distribution_python_version(std::string_view filename);

}  // namespace didiz::pypi
