#pragma once
// BackupManifest: the record of an offline backup's manifest.json, which names
// the backup's files with their digests and sizes and pins the availability
// state of the node the backup was taken from.
//
// Written as two-space pretty JSON, members in field order, absent optionals
// left out, one line break at the end. Read strictly: keys in any order or the
// array form of a record (not for blob_index), unknown keys skipped, repeated or
// missing keys, wrong types and out-of-range integers refused. `mode` and `role`
// are kept as text: reading checks no spelling, verification does.
//
// load_backup_manifest refuses a format other than 2 and any member path that
// is not the fixed relative path of its field before a caller uses a path.
//
// Thread-safety: plain values and reentrant functions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace didiz::storage::meta {

inline constexpr std::uint32_t kBackupManifestFormat = 2;
inline constexpr std::string_view kBackupManifestName = "manifest.json";
inline constexpr std::string_view kBackupConfigPath = "config.toml";
inline constexpr std::string_view kBackupBlobIndexPath = "blobs.tsv";

struct ManifestFile {
  std::string path;  // relative to the backup directory, '/' separated
  std::string sha256;
  std::uint64_t size_bytes = 0;
  bool operator==(const ManifestFile&) const = default;
};

// The blob list's file entry with the blob count and total, as one flat object.
struct ManifestBlobIndex {
  ManifestFile file;
  std::uint64_t count = 0;
  std::uint64_t blob_bytes = 0;
  bool operator==(const ManifestBlobIndex&) const = default;
};

struct ManifestMember {
  std::string node;
  std::string dc;
  std::string address;
  std::string role;  // "writer" or "replica" when valid
  bool operator==(const ManifestMember&) const = default;
};

struct ManifestMembership {
  std::string group;
  std::vector<ManifestMember> members;
  bool operator==(const ManifestMembership&) const = default;
};

struct ManifestAvailability {
  std::string mode;  // "none", "dc" or "ha" when valid
  std::uint64_t metadata_frontier = 0;
  std::uint64_t placements = 0;  // 0 in mode "none"
  std::optional<std::string> writer_identity;
  std::optional<ManifestMembership> membership;
  bool operator==(const ManifestAvailability&) const = default;
};

struct BackupManifest {
  std::uint32_t format = kBackupManifestFormat;
  std::int64_t created_at_unix = 0;
  ManifestFile config;
  ManifestFile metadata;
  ManifestBlobIndex blob_index;
  ManifestAvailability availability;
  bool operator==(const BackupManifest&) const = default;
};

// The exact text of manifest.json.
std::string format_backup_manifest(const BackupManifest& manifest);
// Reads the text of manifest.json; the reader's error (naming line and column)
// otherwise. Checks no content.
core::Result<BackupManifest> parse_backup_manifest(std::string_view text);
// Writes manifest.json into `dir`.
core::Status write_backup_manifest(const std::filesystem::path& dir, const BackupManifest& manifest);

// "metadata/" followed by the metadata database file's name.
std::string backup_metadata_path();

// Reads `dir`/manifest.json (a reading failure under "parse <path>"), then
// refuses "unsupported backup format <n>" and, for each file entry, "invalid
// backup member path <p>; expected a non-empty relative path with normal
// components" or "invalid <label> path <p>; expected <fixed path>".
core::Result<BackupManifest> load_backup_manifest(const std::filesystem::path& dir);
// The checks of load_backup_manifest on a manifest already read.
core::Status check_backup_manifest(const BackupManifest& manifest);

}  // namespace didiz::storage::meta
