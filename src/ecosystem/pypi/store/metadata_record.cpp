#include "ecosystem/pypi/store/metadata_record.hpp"

namespace didiz::pypi {

namespace codec = core::codec;

codec::DecodeResult<MetadataRecord> deserialize_metadata_record(std::string_view bytes) {
  return codec::read_json<MetadataRecord>(bytes);
}

std::optional<ReleaseMetadataSelection> metadata_selection_candidate(const MetadataRecord& record) {
  if (!record.file) return std::nullopt;
  const MetadataFile& file = *record.file;
  auto sha = file.hashes.find("sha256");
  if (sha == file.hashes.end()) return std::nullopt;
  const MetadataMarker& marker =
      file.core_metadata.kind != MetadataMarker::Kind::NotAvailable ? file.core_metadata : file.dist_info_metadata;
  ReleaseMetadataSelection out;
  out.filename = file.filename;
  out.artifact_sha256 = sha->second;
  switch (marker.kind) {
    case MetadataMarker::Kind::NotAvailable:
      out.metadata = SelectedAbsent{};
      break;
    case MetadataMarker::Kind::Available:
      out.metadata = SelectedGenerated{};
      break;
    case MetadataMarker::Kind::AvailableWithHashes: {
      auto digest = marker.hashes.find("sha256");
      if (digest == marker.hashes.end()) {
        out.metadata = SelectedGenerated{};
      } else {
        out.metadata = digest->second;
      }
      break;
    }
  }
  return out;
}

std::string serialize_release_metadata_selection(const ReleaseMetadataSelection& selection) {
  return codec::write_json(selection);
}
codec::DecodeResult<ReleaseMetadataSelection> deserialize_release_metadata_selection(std::string_view bytes) {
  return codec::read_json<ReleaseMetadataSelection>(bytes);
}
std::string serialize_project_status_record(const ProjectStatusRecord& record) { return codec::write_json(record); }
codec::DecodeResult<ProjectStatusRecord> deserialize_project_status_record(std::string_view bytes) {
  return codec::read_json<ProjectStatusRecord>(bytes);
}

}  // namespace didiz::pypi
