#pragma once
// Writing a hosted upload's row and everything derived from it, in the
// caller's driver transaction: the index's summary count and summary order
// rows, the project's counters (live uploads and all it ever had) and the
// release import summaries.
//
// Every row written here is journaled (hosted data). A failure anywhere
// leaves the caller's transaction to be dropped, so a failed change writes
// nothing.
//
// Runs inside a driver transaction and blocks; async callers use the blocking
// pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/store/release_imports.hpp"
#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

// What an order row is made of, read from one upload row.
struct UploadOrderFields {
  std::optional<std::uint64_t> size;
  std::string project;
  std::string file_name;
  std::string version;
  std::optional<std::string> upload_time;
  friend bool operator==(const UploadOrderFields&, const UploadOrderFields&) = default;
};

// None when `value` is not a JSON document; fallbacks (the key's file part, an
// empty version) for missing or mistyped members.
std::optional<UploadOrderFields> read_upload_order_fields(std::string_view project, std::string_view file_part,
                                                          std::string_view value);
// "pypi\0w\0" index NUL time "/" file name NUL project NUL file part.
std::string summary_order_key(std::string_view index, const UploadOrderFields& fields, std::string_view file_part);
// {"resource":..,"artifact":..,"group":..,"written_at":..,"size":..}
std::string encode_upload_order_record(const UploadOrderFields& fields);

// Live unless a JSON object whose "trashed" is present and not null.
bool upload_value_is_live(std::string_view value);

// Checks the new record's release import declarations against its release,
// then writes the row with its derived rows. A refused declaration is the
// ReleaseImportRejection; nothing is written then.
std::expected<void, ReleaseImportFailure> record_upload(storage::meta::DriverTransaction& txn, std::string_view index,
                                                        std::string_view project, std::string_view filename,
                                                        std::string_view record);
// record_upload for declarations the caller has validated already (metadata
// backfill, imports): the release counts move, nothing is checked.
std::expected<void, ReleaseImportFailure> record_upload_unchecked(storage::meta::DriverTransaction& txn,
                                                                  std::string_view index, std::string_view project,
                                                                  std::string_view filename, std::string_view record);

}  // namespace didiz::pypi
