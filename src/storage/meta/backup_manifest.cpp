#include "storage/meta/backup_manifest.hpp"

#include <cerrno>
#include <cstring>

#include "core/codec/codec.hpp"
#include "core/env/file_system.hpp"
#include "core/try.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ManifestFile>) {
  using R = ManifestFile;
  return codec::record<R>("ManifestFile", codec::field("path", &R::path), codec::field("sha256", &R::sha256),
                          codec::field("size_bytes", &R::size_bytes));
}

// The file's members sit flat beside count and blob_bytes; a record with a
// flattened part has no array form, which is what this object requires.
constexpr auto describe(codec::Tag<ManifestBlobIndex>) {
  using R = ManifestBlobIndex;
  return codec::record<R>("ManifestBlobIndex", codec::rest_field(&R::file), codec::field("count", &R::count),
                          codec::field("blob_bytes", &R::blob_bytes));
}

constexpr auto describe(codec::Tag<ManifestMember>) {
  using R = ManifestMember;
  return codec::record<R>("ManifestMember", codec::field("node", &R::node), codec::field("dc", &R::dc),
                          codec::field("address", &R::address), codec::field("role", &R::role));
}

constexpr auto describe(codec::Tag<ManifestMembership>) {
  using R = ManifestMembership;
  return codec::record<R>("ManifestMembership", codec::field("group", &R::group),
                          codec::field("members", &R::members));
}

constexpr auto describe(codec::Tag<ManifestAvailability>) {
  using R = ManifestAvailability;
  return codec::record<R>("ManifestAvailability", codec::field("mode", &R::mode),
                          codec::field("metadata_frontier", &R::metadata_frontier),
                          codec::field("placements", &R::placements),
                          codec::field("writer_identity", &R::writer_identity).skip_if_absent(),
                          codec::field("membership", &R::membership).skip_if_absent());
}

constexpr auto describe(codec::Tag<BackupManifest>) {
  using R = BackupManifest;
  return codec::record<R>("BackupManifest", codec::field("format", &R::format),
                          codec::field("created_at_unix", &R::created_at_unix), codec::field("config", &R::config),
                          codec::field("metadata", &R::metadata), codec::field("blob_index", &R::blob_index),
                          codec::field("availability", &R::availability));
}

namespace {

// A non-empty relative path whose every '/'-separated component is a plain name.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

core::Status check_member(std::string_view label, std::string_view path, std::string_view fixed) {
  if (!is_plain_relative_path(path)) {
    return core::fail("invalid backup member path " + std::string(path) +
                      "; expected a non-empty relative path with normal components");
  }
  if (path != fixed) {
    return core::fail("invalid " + std::string(label) + " path " + std::string(path) + "; expected " +
                      std::string(fixed));
  }
  return {};
}

// A manifest names three members and their digests; anything this large is not one.
constexpr std::size_t kBackupManifestLimit = 16 * 1024 * 1024;

core::Error io_failure(std::string phrase, int err) {
  return core::Error(std::move(phrase), core::Error(std::strerror(err), "io"));
}

}  // namespace

std::string backup_metadata_path() { return "metadata/" + std::string(kMetadataFileName); }

std::string format_backup_manifest(const BackupManifest& manifest) {
  std::string out = codec::write_json(manifest, codec::WriteOptions{.pretty = true});
  out += '\n';
  return out;
}

core::Result<BackupManifest> parse_backup_manifest(std::string_view text) {
  auto manifest = codec::read_json<BackupManifest>(text);
  if (!manifest) return core::fail(manifest.error().display(), "codec.decode");
  return std::move(*manifest);
}

core::Status write_backup_manifest(const std::filesystem::path& dir, const BackupManifest& manifest) {
  const std::filesystem::path path = dir / kBackupManifestName;
  const std::string text = format_backup_manifest(manifest);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::unexpected(io_failure("write " + path.string(), errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int err = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return std::unexpected(io_failure("write " + path.string(), written ? errno : err));
  return {};
}

core::Status check_backup_manifest(const BackupManifest& manifest) {
  if (manifest.format != kBackupManifestFormat) {
    return core::fail("unsupported backup format " + std::to_string(manifest.format));
  }
  if (auto s = check_member("config", manifest.config.path, kBackupConfigPath); !s) return s;
  if (auto s = check_member("metadata", manifest.metadata.path, backup_metadata_path()); !s) return s;
  return check_member("blob index", manifest.blob_index.file.path, kBackupBlobIndexPath);
}

core::Result<BackupManifest> load_backup_manifest(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kBackupManifestName;
  auto text = core::env::read_file(path, kBackupManifestLimit);
  if (!text) {
    const auto& e = text.error();
    const std::string cause = e.is_custom() ? e.text() : std::strerror(e.code());
    return std::unexpected(core::Error("read " + path.string(), core::Error(cause, "io")));
  }
  auto manifest = parse_backup_manifest(*text);
  if (!manifest) return std::unexpected(std::move(manifest.error()).context("parse " + path.string()));
  DIDIZ_TRY_VOID(check_backup_manifest(*manifest));
  return manifest;
}

}  // namespace didiz::storage::meta
