#pragma once
// Reading back a hosted project's per-file rows: its upload rows (the stored
// upload record bytes, undecoded), its file overrides and the provenance
// reference of one file.
//
// A project's rows are those whose key begins with index "/" project "/", so a
// project "fo" never sees the rows of "foo"; the file name is the rest of the
// key and may itself hold "/". Each call reads one committed state in its own
// read transaction and never writes.
//
// Blocking; async callers use the blocking pool.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecosystem/pypi/store/overrides.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// The upload row's value as stored, or none.
storage::meta::MetaResult<std::optional<std::string>> read_upload_row(const storage::meta::MetaStore& store,
                                                                      std::string_view index,
                                                                      std::string_view project,
                                                                      std::string_view filename);

// (file name, record bytes) in ascending byte order of the file names; values
// are not looked at.
using ProjectUploads = std::vector<std::pair<std::string, std::string>>;
storage::meta::MetaResult<ProjectUploads> load_project_uploads(const storage::meta::MetaStore& store,
                                                               std::string_view index, std::string_view project);

// File name -> override. A value that is not UTF-8 or not an override object
// fails the whole load, naming its row.
using ProjectOverrides = std::map<std::string, FileOverride>;
storage::meta::MetaResult<ProjectOverrides> load_file_overrides(const storage::meta::MetaStore& store,
                                                                std::string_view index, std::string_view project);

struct StoredProvenanceRef {
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const StoredProvenanceRef&, const StoredProvenanceRef&) = default;
};
// The file's versioned provenance reference (the row keyed by the file's
// sha256), or none without a row or for a row in the older text form, which is
// not used as a reference. A row that does not decode fails with its decoder
// error naming the key.
storage::meta::MetaResult<std::optional<StoredProvenanceRef>> load_provenance_reference(
    const storage::meta::MetaStore& store, std::string_view index, std::string_view project, std::string_view sha256,
    std::string_view filename);

}  // namespace didiz::pypi
