#include "ecosystem/pypi/store/page_digests.hpp"

#include "core/text/digest.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/simple/file_entry_ops.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"

namespace didiz::pypi {

namespace {

std::optional<std::string> metadata_sha256(const IncomingFile& file) {
  const MetadataMarker& marker = file.effective_metadata();
  if (marker.kind != MetadataMarker::Kind::AvailableWithHashes) return std::nullopt;
  return file_sha256_digest(marker.hashes);
}

}  // namespace

std::expected<void, SimpleParseError> collect_page_digests(std::string_view body, std::set<std::string>& files,
                                                           std::set<std::string>& with_metadata) {
  auto detail = DIDIZ_TRY(deserialize_incoming_detail(body));
  for (const auto& file : detail.files) {
    auto digest = file_sha256_digest(file.hashes);
    if (!digest) continue;
    if (metadata_sha256(file)) with_metadata.insert(*digest);
    files.insert(std::move(*digest));
  }
  return {};
}

std::optional<std::vector<std::string>> upload_record_digests(std::string_view value) {
  auto record = deserialize_uploaded(value);
  if (!record) return std::nullopt;
  auto file = file_sha256_digest(record->file.hashes);
  if (!file || !core::text::validate_sha256_hex(*file)) return std::nullopt;
  std::vector<std::string> digests{std::move(*file)};
  if (auto meta = metadata_sha256(record->file)) {
    if (!core::text::validate_sha256_hex(*meta)) return std::nullopt;
    digests.push_back(std::move(*meta));
  }
  return digests;
}

}  // namespace didiz::pypi
