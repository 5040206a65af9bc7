#pragma once
// CoreMetadata: a Python distribution's core metadata document (a wheel's
// METADATA, an sdist's PKG-INFO) read into typed fields, and its parser.
//
// The parser is tolerant where the format is loose (unknown fields are
// dropped, field names match without regard to ASCII case, values are
// trimmed of Unicode white space) and strict where ambiguity would change
// meaning: a single-use field may appear once, and every header line must be
// a field or the continuation of one. It judges no values; callers decide
// whether a name, version or address is acceptable.
//
// Immutable values; the parser is a pure function, safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::pypi {

struct CoreMetadata {
  std::optional<std::string> metadata_version;
  std::string name;
  std::string version;
  std::optional<std::string> summary;
  // From the Description field, else the body after the headers.
  std::string description;
  std::optional<std::string> description_content_type;
  std::vector<std::string> keywords;
  std::optional<std::string> home_page;
  std::optional<std::string> download_url;
  std::optional<std::string> author;
  std::optional<std::string> author_email;
  std::optional<std::string> maintainer;
  std::optional<std::string> maintainer_email;
  std::optional<std::string> license;
  std::optional<std::string> license_expression;
  std::optional<std::string> requires_python;
  // Multi-use fields keep every occurrence in document order, empty ones too.
  std::vector<std::string> license_files;
  std::vector<std::string> classifiers;
  std::vector<std::string> requires_dist;
  std::vector<std::string> provides_dist;
  std::vector<std::string> obsoletes_dist;
  std::vector<std::string> provides_extra;
  std::vector<std::pair<std::string, std::string>> project_urls;  // (label, URL)
  std::vector<std::string> dynamic;
  std::vector<std::string> import_names;
  std::vector<std::string> import_namespaces;
};

class CoreMetadataError {
 public:
  enum class Kind : std::uint8_t {
    kMissingHeaderSeparator,
    kMissingHeaderName,
    kLeadingContinuation,
    kRepeatedField,
  };

  CoreMetadataError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind() const { return kind_; }
  // The offending line without its terminator, or the repeated field's name
  // in lower case.
  const std::string& payload() const { return payload_; }
  std::string message() const;

  friend bool operator==(const CoreMetadataError&, const CoreMetadataError&) = default;

 private:
  Kind kind_;
  std::string payload_;
};

// Parses a whole document (UTF-8 text; callers convert the file's bytes).
std::expected<CoreMetadata, CoreMetadataError> parse_core_metadata(std::string_view document);

}  // namespace didiz::pypi
