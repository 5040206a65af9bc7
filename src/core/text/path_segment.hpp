#pragma once
// Percent-decoding and checking of URL path segments, and the encoders that
// build the system's own paths.
//
// A request path is split at '/', each segment decoded with
// decode_path_segment, then checked as one name with validate_path_segment (or
// validate_artifact_name for a file name). Decoding does not look for
// separators: "%2F" decodes to '/' and the check refuses it. The blob store and
// the HTTP layer share these, so a name one accepts the other accepts too.
//
// Stateless free functions; errors own copies of the offending text. Safe from
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::core::text {

// Refusal of a path segment, route or digest parameter; message() is the text
// the HTTP layer answers with (400 for the Python index).
class PathSegmentError {
 public:
  enum class Kind : std::uint8_t {
    kInvalidDigest,
    kInvalidArtifactName,
    kInvalidPathParameter,
    kInvalidRoute,
    kReservedRoutePrefix,
    kInvalidPercentEncoding,
  };

  static PathSegmentError invalid_digest(std::string_view value);
  static PathSegmentError invalid_artifact_name(std::string_view value);
  // `name` is the caller's fixed word for the parameter ("project", "version",
  // "index name").
  static PathSegmentError invalid_path_parameter(std::string_view name, std::string_view value);
  static PathSegmentError invalid_route(std::string_view route);
  static PathSegmentError reserved_route_prefix(std::string_view route, std::string_view prefix,
                                                std::string_view owner);
  // `value` is the segment as received, before decoding.
  static PathSegmentError invalid_percent_encoding(std::string_view value);

  Kind kind() const { return kind_; }
  // The offending value (the route for the route variants).
  const std::string& value() const { return value_; }
  const std::string& name() const { return name_; }
  std::string message() const;
  // The error as it crosses the component boundary; its kind is kind_name().
  Error to_error() const;
  std::string_view kind_name() const;

 private:
  PathSegmentError(Kind kind, std::string value, std::string name = {}, std::string prefix = {},
                   std::string owner = {})
      : kind_(kind), value_(std::move(value)), name_(std::move(name)), prefix_(std::move(prefix)),
        owner_(std::move(owner)) {}

  Kind kind_;
  std::string value_;
  std::string name_;
  std::string prefix_;
  std::string owner_;
};

// A decoded segment: the input itself when it held no '%', otherwise an owned
// decoded copy. The borrowed form refers to the caller's buffer.
class DecodedSegment {
 public:
  explicit DecodedSegment(std::string_view borrowed) : borrowed_(borrowed) {}
  explicit DecodedSegment(std::string owned) : owned_(std::move(owned)) {}

  std::string_view view() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
  bool borrowed() const { return !owned_.has_value(); }
  std::string to_string() const { return std::string(view()); }

 private:
  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

// Decodes one percent-encoded segment. Every '%' must be followed by two
// hexadecimal digits and the result must be UTF-8; '+' is an ordinary byte.
std::expected<DecodedSegment, PathSegmentError> decode_path_segment(std::string_view segment);

// True when `value` is one safe name: not empty, not "." or "..", no '/' or
// '\\', no control character (U+0000-U+001F, U+007F-U+009F) and valid UTF-8.
bool is_single_name(std::string_view value);

std::expected<void, PathSegmentError> validate_path_segment(std::string_view name, std::string_view value);
std::expected<void, PathSegmentError> validate_artifact_name(std::string_view value);

// Append to `out`: every byte outside the RFC 3986 unreserved characters
// percent-encoded; the segment form also keeps '/' so multi-segment routes
// ("pypi/hosted") keep their separators.
void percent_encode_component(std::string& out, std::string_view text);
void percent_encode_path_segment(std::string& out, std::string_view text);

// "/" route "/files/" sha256 "/" filename, with the route and file name
// encoded. REQUIRES: `sha256` is validated lowercase hex (it is copied as is).
std::string build_file_url_path(std::string_view route, std::string_view sha256, std::string_view filename);
// True when `candidate` is byte for byte the path build_file_url_path gives.
bool file_url_path_matches(std::string_view route, std::string_view sha256, std::string_view filename,
                           std::string_view candidate);

}  // namespace didiz::core::text
