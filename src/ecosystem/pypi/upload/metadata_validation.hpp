#pragma once
// Whether a distribution's core-metadata document is acceptable for the index:
// its Metadata-Version is supported and allows every field it uses, its Name
// and Version agree with the file being stored, each field follows its
// grammar, and, for an upload, what the publisher also sent in the form agrees
// with the document. Both entry points also derive the file's import
// declarations. The first rule that fails decides; nothing is partly
// accepted.
//
// Pure functions of their inputs (no store, clock or network); safe from any
// thread. The classifier tables are built once on first use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/core_metadata.hpp"
#include "ecosystem/pypi/import_decl/import_declarations.hpp"
#include "ecosystem/pypi/upload/upload_error.hpp"
#include "ecosystem/pypi/upload/upload_form.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

// The supported core-metadata versions; the value is major * 10 + minor.
enum class MetadataVersion : std::uint8_t {
  k1_0 = 10, k1_1 = 11, k1_2 = 12, k2_1 = 21, k2_2 = 22, k2_3 = 23, k2_4 = 24, k2_5 = 25, k2_6 = 26,
};

// Every rule and the form agreement checks; `normalized_name` is the
// normalised form `name`, `version` the form `version` parsed.
UploadResult<ImportDeclarations> validate_upload_metadata(const UploadForm& form, const CoreMetadata& metadata,
                                                          std::string_view normalized_name, const Version& version);

// The rules that need no form: Metadata-Version, the field-version table,
// name and version agreement, import declarations. For backfills and imports
// of files stored without a form.
UploadResult<ImportDeclarations> validate_release_metadata(const CoreMetadata& metadata,
                                                           std::string_view normalized_name,
                                                           std::string_view version);

UploadResult<MetadataVersion> parse_metadata_version(const std::optional<std::string>& header);

// The Import-Name and Import-Namespace declarations of a document of
// `declared` version.
UploadResult<ImportDeclarations> parse_import_declarations(const CoreMetadata& metadata, MetadataVersion declared);

// An absolute URL whose scheme is http or https (any case as written).
bool is_http_url(std::string_view text);

}  // namespace didiz::pypi
