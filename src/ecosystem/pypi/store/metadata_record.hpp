#pragma once
// The records around the core metadata of hosted files: the partial reading of
// an upload record that the release-metadata choice needs (MetadataRecord), the
// stored choice per release (ReleaseMetadataSelection) and the stored project
// status (ProjectStatusRecord).
//
// MetadataRecord is only read. Its "file" may be absent or null, its "trashed"
// content is skipped unread, and its digests are taken as stored (no sha256
// normalisation).
//
// Values; safe to share between threads.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/codec/codec.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"

namespace didiz::pypi {

struct MetadataFile {
  std::string filename;
  DigestMap hashes;
  std::optional<std::string> upload_time;
  MetadataMarker core_metadata;
  MetadataMarker dist_info_metadata;
};

struct MetadataRecord {
  std::string version;
  std::optional<MetadataFile> file;
  PresenceMarker trashed;
};

struct SelectedAbsent {
  friend bool operator==(const SelectedAbsent&, const SelectedAbsent&) = default;
};
struct SelectedGenerated {
  friend bool operator==(const SelectedGenerated&, const SelectedGenerated&) = default;
};
// "Absent", "Generated" or {"Digest": sha256}.
using SelectedMetadata = std::variant<SelectedAbsent, SelectedGenerated, std::string>;

struct ReleaseMetadataSelection {
  std::string filename;
  std::string artifact_sha256;
  SelectedMetadata metadata;
  friend bool operator==(const ReleaseMetadataSelection&, const ReleaseMetadataSelection&) = default;
};

struct ProjectStatusRecord {
  std::optional<std::string> status;
  std::optional<std::string> reason;
  friend bool operator==(const ProjectStatusRecord&, const ProjectStatusRecord&) = default;
};

constexpr auto describe(core::codec::Tag<MetadataFile>) {
  using R = MetadataFile;
  namespace c = core::codec;
  return c::record<R>("MetadataFile", c::field("filename", &R::filename), c::field("hashes", &R::hashes).defaulted(),
                      c::field("upload-time", &R::upload_time).defaulted(),
                      c::field("core-metadata", &R::core_metadata).defaulted(),
                      c::field("dist-info-metadata", &R::dist_info_metadata).defaulted());
}
constexpr auto describe(core::codec::Tag<MetadataRecord>) {
  using R = MetadataRecord;
  namespace c = core::codec;
  return c::record<R>("MetadataRecord", c::field("version", &R::version), c::field("file", &R::file).defaulted(),
                      c::field("trashed", &R::trashed).defaulted());
}
constexpr auto describe(core::codec::Tag<SelectedMetadata>) {
  namespace c = core::codec;
  return c::variant_enum<SelectedMetadata>("SelectedMetadata", c::alt("Absent"), c::alt("Generated"), c::alt("Digest"));
}
constexpr auto describe(core::codec::Tag<ReleaseMetadataSelection>) {
  using R = ReleaseMetadataSelection;
  namespace c = core::codec;
  return c::record<R>("ReleaseMetadataSelection", c::field("filename", &R::filename),
                      c::field("artifact_sha256", &R::artifact_sha256), c::field("metadata", &R::metadata));
}
constexpr auto describe(core::codec::Tag<ProjectStatusRecord>) {
  using R = ProjectStatusRecord;
  namespace c = core::codec;
  return c::record<R>("ProjectStatusRecord", c::field("status", &R::status), c::field("reason", &R::reason));
}

core::codec::DecodeResult<MetadataRecord> deserialize_metadata_record(std::string_view bytes);
// The selection a record stands for: none without a file entry or without a
// "sha256" digest; the metadata from the effective marker.
std::optional<ReleaseMetadataSelection> metadata_selection_candidate(const MetadataRecord& record);

std::string serialize_release_metadata_selection(const ReleaseMetadataSelection& selection);
core::codec::DecodeResult<ReleaseMetadataSelection> deserialize_release_metadata_selection(std::string_view bytes);
std::string serialize_project_status_record(const ProjectStatusRecord& record);
core::codec::DecodeResult<ProjectStatusRecord> deserialize_project_status_record(std::string_view bytes);

}  // namespace didiz::pypi
