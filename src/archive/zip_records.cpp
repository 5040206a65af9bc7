#include "archive/zip_records.hpp"

#include "archive/bytes.hpp"

namespace didiz::archive::detail {

std::optional<EndRecord> find_end_record(std::string_view tail) {
  if (tail.size() < kEndRecordBytes) return std::nullopt;
  for (std::size_t pos = tail.size() - kEndRecordBytes + 1; pos-- > 0;) {
    if (le32(tail.data() + pos) != kEndSignature) continue;
    const char* r = tail.data() + pos;
    EndRecord e;
    e.position = pos;
    e.disk = le16(r + 4);
    e.central_directory_disk = le16(r + 6);
    e.entries = le16(r + 10);
    e.central_directory_size = le32(r + 12);
    e.central_directory_offset = le32(r + 16);
    e.comment_length = le16(r + 20);
    if (kEndRecordBytes + e.comment_length != tail.size() - pos) return std::nullopt;
    return e;
  }
  return std::nullopt;
}

std::optional<CentralHeader> decode_central_header(std::string_view bytes) {
  if (bytes.size() < kCentralFixedBytes || le32(bytes.data()) != kCentralHeaderSignature) return std::nullopt;
  const char* r = bytes.data();
  CentralHeader h;
  h.version_made_by = le16(r + 4);
  h.flags = le16(r + 8);
  h.method = le16(r + 10);
  h.crc32 = le32(r + 16);
  h.compressed_size = le32(r + 20);
  h.uncompressed_size = le32(r + 24);
  h.name_length = le16(r + 28);
  h.extra_length = le16(r + 30);
  h.comment_length = le16(r + 32);
  h.external_attributes = le32(r + 38);
  h.local_header_offset = le32(r + 42);
  return h;
}

}  // namespace didiz::archive::detail
