#include "ecosystem/pypi/upload/upload_error.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"

namespace didiz::pypi {

UploadValidationError UploadValidationError::invalid_distribution_filename(std::string filename,
                                                                           DistributionFilenameError error) {
  UploadValidationError e(Kind::kInvalidDistributionFilename, std::move(filename));
  e.filename_error_ = std::move(error);
  return e;
}

UploadValidationError UploadValidationError::malformed_metadata(CoreMetadataError error) {
  UploadValidationError e(Kind::kMalformedMetadata);
  e.metadata_error_ = std::move(error);
  return e;
}

std::string UploadValidationError::message() const {
  using core::debug_quote;
  switch (kind_) {
    case Kind::kNotFileUpload: return "unsupported :action";
    case Kind::kMissing: return "missing required field: " + a_;
    case Kind::kInvalidName:
      return fmt::format(
          "invalid project name {}: names must start and end with an ASCII letter or digit and contain only letters, "
          "digits, '.', '_' or '-'",
          debug_quote(a_));
    case Kind::kInvalidVersion: return fmt::format("invalid version {}: expected a PEP 440 version", debug_quote(a_));
    case Kind::kInvalidFilename:
      return fmt::format(
          "invalid filename {}: filenames must be relative path segments without separators, traversal, or control "
          "characters",
          debug_quote(a_));
    case Kind::kInvalidDistributionFilename:
      return fmt::format("invalid distribution filename {}: {}", debug_quote(a_),
                         filename_error_ ? filename_error_->message() : std::string());
    case Kind::kFiletypeMismatch:
      return fmt::format("filetype {} does not match filename; expected {}", debug_quote(b_), debug_quote(a_));
    case Kind::kFilenameNameMismatch:
      return fmt::format("filename project {} does not match upload name {}", debug_quote(a_), debug_quote(b_));
    case Kind::kFilenameVersionMismatch:
      return fmt::format("filename version {} does not match upload version {}", debug_quote(a_), debug_quote(b_));
    case Kind::kDigestMismatch: return a_ + " mismatch";
    case Kind::kInvalidDigest:
      return fmt::format("{} value {} is not lowercase hex with the expected length", a_, debug_quote(b_));
    case Kind::kInvalidRequiresPython:
      return fmt::format("invalid Requires-Python value {}: expected PEP 440 version specifiers", debug_quote(a_));
    case Kind::kInvalidContent: return "uploaded content does not match the filename format: " + a_;
    case Kind::kInvalidMetadataUtf8: return "artifact metadata is not valid UTF-8";
    case Kind::kMalformedMetadata:
      return "malformed artifact metadata: " + (metadata_error_ ? metadata_error_->message() : std::string());
    case Kind::kInvalidProjectUrl:
      return fmt::format(
          "invalid metadata Project-URL label {} with URL {}: expected a label of 1 to 32 characters and an HTTP or "
          "HTTPS URL",
          debug_quote(a_), debug_quote(b_));
    case Kind::kInvalidLicenseFile: return fmt::format("invalid metadata License-File {}: {}", debug_quote(a_), b_);
    case Kind::kConflictingLicenseFields: return "metadata License and License-Expression fields are mutually exclusive";
    case Kind::kMissingMetadataVersion: return "artifact metadata is missing required Metadata-Version";
    case Kind::kUnsupportedMetadataVersion:
      return fmt::format(
          "invalid metadata Metadata-Version {}: supported values are 1.0 through 1.2 and 2.1 through 2.6",
          debug_quote(a_));
    case Kind::kInvalidMetadataValue: return fmt::format("metadata {} value {} {}", a_, debug_quote(b_), c_);
    case Kind::kMetadataNameMismatch:
      return fmt::format("metadata Name {} does not match upload name {}", debug_quote(a_), debug_quote(b_));
    case Kind::kMetadataVersionMismatch:
      return fmt::format("metadata Version {} does not match upload version {}", debug_quote(a_), debug_quote(b_));
    case Kind::kMetadataFieldMismatch:
      return fmt::format("metadata {} {} does not match upload value {}", a_, debug_quote(b_), debug_quote(c_));
    case Kind::kInvalidUploadTime: return "configured clock produced an invalid upload timestamp";
  }
  return {};
}

std::string_view UploadValidationError::kind_name() const {
  static constexpr std::string_view kNames[] = {
      "not_file_upload",         "missing",
      "invalid_name",            "invalid_version",
      "invalid_filename",        "invalid_distribution_filename",
      "filetype_mismatch",       "filename_name_mismatch",
      "filename_version_mismatch", "digest_mismatch",
      "invalid_digest",          "invalid_requires_python",
      "invalid_content",         "invalid_metadata_utf8",
      "malformed_metadata",      "invalid_project_url",
      "invalid_license_file",    "conflicting_license_fields",
      "missing_metadata_version", "unsupported_metadata_version",
      "invalid_metadata_value",  "metadata_name_mismatch",
      "metadata_version_mismatch", "metadata_field_mismatch",
      "invalid_upload_time",
  };
  return kNames[static_cast<std::size_t>(kind_)];
}

core::Error UploadValidationError::to_error() const {
  return core::Error(message(), "pypi.upload." + std::string(kind_name()));
}

}  // namespace didiz::pypi
