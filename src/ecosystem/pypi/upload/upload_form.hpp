#pragma once
// UploadForm: the fields of a legacy multipart upload as the upload path read
// them from the request body. Single fields are optional texts exactly as
// sent (absent when the form did not carry them); the repeated fields keep
// form order, and each pair of spellings (license_file and license_files,
// provides_extra and provides_extras) is one list.
//
// A plain value; one per request.

#include <optional>
#include <string>
#include <vector>

namespace didiz::pypi {

struct UploadForm {
  std::optional<std::string> action;  // ":action"
  std::optional<std::string> metadata_version;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> requires_python;
  std::optional<std::string> license;
  std::optional<std::string> license_expression;
  std::optional<std::string> home_page;
  std::optional<std::string> filetype;
  std::optional<std::string> sha256_digest;
  std::optional<std::string> blake2_256_digest;
  std::optional<std::string> md5_digest;
  std::optional<std::string> attestations;
  std::optional<std::string> filename;  // the file name of the `content` part
  std::vector<std::string> license_files;
  std::vector<std::string> provides_extras;
  std::vector<std::string> project_urls;
};

}  // namespace didiz::pypi
