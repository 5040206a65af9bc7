#pragma once
// The check of one upload before anything is stored: the form is a file
// upload whose name, version, file name and file type agree; the declared
// digests match the bytes received; the staged file is a well-formed
// distribution of the kind its name announces; and its core metadata is
// acceptable and agrees with the form. On success the result describes the
// new file completely and owns the staged content; on failure the staged
// content is released with the check.
//
// Blocking (archive inspection, an MD5 pass when the form sends one): run on
// the blocking pool. Takes no locks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ecosystem/pypi/import_decl/import_declarations.hpp"
#include "ecosystem/pypi/upload/upload_error.hpp"
#include "ecosystem/pypi/upload/upload_form.hpp"

namespace didiz::pypi {

// Staged content as the check reads it. The upload path adapts its staged
// blob to this; destroying an uncommitted one releases its stage.
class StagedContent {
 public:
  virtual ~StagedContent() = default;
  // 64 lowercase hexadecimal characters.
  virtual const std::string& sha256_hex() const = 0;
  virtual std::uint64_t size() const = 0;
  // The local file holding the bytes.
  virtual const std::filesystem::path& stage_path() const = 0;
};

struct StagedUpload {
  std::unique_ptr<StagedContent> content;  // never null
  std::string blake2_256_hex;              // computed while staging
};

// The simple-API entry of a new file, as far as an upload fills it.
struct UploadFileEntry {
  std::string filename;
  std::string url;
  std::map<std::string, std::string> hashes;  // "sha256" only
  std::optional<std::string> requires_python;
  std::uint64_t size = 0;
  std::string upload_time;  // YYYY-MM-DDTHH:MM:SSZ
};

struct ValidatedUpload {
  UploadFileEntry file;
  ImportDeclarations imports;
  std::string version;         // the form's version as sent
  std::string project;         // normalised project name
  std::string filename;        // as sent
  std::string sha256;          // content digest, lowercase hex
  std::string metadata;        // the core-metadata file exactly as stored in the archive
  std::optional<std::string> attestations;  // unparsed
  std::unique_ptr<StagedContent> content;
  std::int64_t upload_time = 0;
};

UploadResult<ValidatedUpload> validate_upload_request(UploadForm form, StagedUpload staged, std::string_view route,
                                                      std::int64_t now);

// The form's digests (sha256_digest, blake2_256_digest, md5_digest, in that
// order) against the content; absent or empty fields are skipped.
UploadResult<void> verify_upload_digests(const UploadForm& form, const StagedUpload& staged);

// "YYYY-MM-DDTHH:MM:SSZ" of `now`, or InvalidUploadTime outside the years
// 0000-9999.
UploadResult<std::string> format_upload_time(std::int64_t now);

UploadResult<void> check_requires_python(std::string_view text);

// For the directory import: the metadata document of a local file whose
// SHA-256 must be `expected_sha256`.
struct DigestMismatch {};
std::expected<std::string, std::variant<DigestMismatch, core::Error>> read_local_distribution_metadata(
    std::string_view filename, const std::filesystem::path& path, std::string_view expected_sha256);

}  // namespace didiz::pypi
