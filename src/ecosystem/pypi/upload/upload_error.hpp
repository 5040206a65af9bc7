#pragma once
// UploadValidationError: why an upload was refused before anything was
// stored. Each value owns copies of the offending texts; message() is the
// answer the publisher sees (user-supplied values in debug-quoted form,
// field names and reasons plainly) and status() its HTTP status: 400, except
// a clock that cannot be written as an upload time (500).
//
// Immutable values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "ecosystem/pypi/core_metadata.hpp"
#include "ecosystem/pypi/filename.hpp"

namespace didiz::pypi {

class UploadValidationError {
 public:
  enum class Kind : std::uint8_t {
    kNotFileUpload,
    kMissing,                      // a: field name
    kInvalidName,                  // a: name
    kInvalidVersion,               // a: text
    kInvalidFilename,              // a: file name
    kInvalidDistributionFilename,  // a: file name; filename_error
    kFiletypeMismatch,             // a: expected, b: actual
    kFilenameNameMismatch,         // a: file name's component, b: form
    kFilenameVersionMismatch,      // a: file name's version text, b: form
    kDigestMismatch,               // a: field name
    kInvalidDigest,                // a: field, b: value
    kInvalidRequiresPython,        // a: text
    kInvalidContent,               // a: message
    kInvalidMetadataUtf8,
    kMalformedMetadata,            // metadata_error
    kInvalidProjectUrl,            // a: label, b: url
    kInvalidLicenseFile,           // a: value, b: reason
    kConflictingLicenseFields,
    kMissingMetadataVersion,
    kUnsupportedMetadataVersion,   // a: text
    kInvalidMetadataValue,         // a: field, b: value, c: reason
    kMetadataNameMismatch,         // a: metadata, b: form
    kMetadataVersionMismatch,      // a: metadata, b: form
    kMetadataFieldMismatch,        // a: field, b: metadata, c: form
    kInvalidUploadTime,
  };

  explicit UploadValidationError(Kind kind, std::string a = {}, std::string b = {}, std::string c = {})
      : kind_(kind), a_(std::move(a)), b_(std::move(b)), c_(std::move(c)) {}
  static UploadValidationError invalid_distribution_filename(std::string filename, DistributionFilenameError error);
  static UploadValidationError malformed_metadata(CoreMetadataError error);
  static UploadValidationError invalid_metadata_value(std::string_view field, std::string value,
                                                      std::string_view reason) {
    return UploadValidationError(Kind::kInvalidMetadataValue, std::string(field), std::move(value),
                                 std::string(reason));
  }

  Kind kind() const { return kind_; }
  // The variant's texts in field order (see Kind); empty where it has fewer.
  const std::string& first() const { return a_; }
  const std::string& second() const { return b_; }
  const std::string& third() const { return c_; }

  std::string message() const;
  int status() const { return kind_ == Kind::kInvalidUploadTime ? 500 : 400; }
  // A stable snake_case name of the variant ("invalid_metadata_value"...).
  std::string_view kind_name() const;
  // message() with the kind "pypi.upload.<kind_name()>".
  core::Error to_error() const;

  friend bool operator==(const UploadValidationError&, const UploadValidationError&) = default;

 private:
  Kind kind_;
  std::string a_, b_, c_;
  std::optional<DistributionFilenameError> filename_error_;
  std::optional<CoreMetadataError> metadata_error_;
};

template <class T>
using UploadResult = std::expected<T, UploadValidationError>;

}  // namespace didiz::pypi
