#include "archive/zip_range.hpp"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "archive/bytes.hpp"
#include "archive/zip_records.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::archive {

using detail::le16;
using detail::le32;

namespace {

// Flags other than bits 1, 2 (deflate options), 3 (data descriptor) and 11
// (UTF-8 name); bit 0 (encryption) among them.
constexpr std::uint16_t kUnsupportedFlags = 0xF7F1;
constexpr std::uint16_t kDataDescriptor = 1u << 3;

}  // namespace

ZipRangeError ZipRangeError::short_local_header(std::string_view name, std::uint64_t received,
                                                std::uint64_t needed) {
  return ZipRangeError(Kind::kShortLocalHeader, std::string(name), {}, received, needed);
}
ZipRangeError ZipRangeError::missing_local_signature(std::string_view name) {
  return ZipRangeError(Kind::kMissingLocalSignature, std::string(name));
}
ZipRangeError ZipRangeError::local_name_mismatch(std::string_view central_name, std::string_view local_name) {
  return ZipRangeError(Kind::kLocalNameMismatch, std::string(central_name), core::text::utf8_lossy(local_name));
}
ZipRangeError ZipRangeError::local_field_mismatch(std::string_view field, std::uint64_t central,
                                                  std::uint64_t local) {
  return ZipRangeError(Kind::kLocalFieldMismatch, std::string(field), {}, central, local);
}
ZipRangeError ZipRangeError::unsupported_method(std::uint16_t method) {
  return ZipRangeError(Kind::kUnsupportedMethod, {}, {}, method);
}
ZipRangeError ZipRangeError::stored_size_mismatch(std::uint64_t compressed, std::uint64_t uncompressed) {
  return ZipRangeError(Kind::kStoredSizeMismatch, {}, {}, compressed, uncompressed);
}
ZipRangeError ZipRangeError::undecodable(std::string_view message) {
  return ZipRangeError(Kind::kUndecodable, std::string(message));
}
ZipRangeError ZipRangeError::decoded_size_mismatch(std::uint64_t decoded, std::uint64_t declared) {
  return ZipRangeError(Kind::kDecodedSizeMismatch, {}, {}, decoded, declared);
}
ZipRangeError ZipRangeError::trailing_data(std::uint64_t count) {
  return ZipRangeError(Kind::kTrailingData, {}, {}, count);
}
ZipRangeError ZipRangeError::crc_mismatch(std::uint32_t actual, std::uint32_t expected) {
  return ZipRangeError(Kind::kCrcMismatch, {}, {}, actual, expected);
}

std::string ZipRangeError::message() const {
  switch (kind_) {
    case Kind::kShortLocalHeader:
      return fmt::format("local header of {} is {} bytes, short of the {} it declares", a_, x_, y_);
    case Kind::kMissingLocalSignature: return fmt::format("local header of {} carries no local file signature", a_);
    case Kind::kLocalNameMismatch:
      return fmt::format("local header names {} where the central directory names {}", b_, a_);
    case Kind::kLocalFieldMismatch:
      return fmt::format("{} is {} in the local header and {} in the central directory", a_, y_, x_);
    case Kind::kUnsupportedMethod: return fmt::format("compression method {} is not supported", x_);
    case Kind::kStoredSizeMismatch:
      return fmt::format("stored member declares {} compressed and {} uncompressed bytes", x_, y_);
    case Kind::kUndecodable: return "member does not decode: " + a_;
    case Kind::kDecodedSizeMismatch:
      return fmt::format("member decoded to {} bytes where the central directory declares {}", x_, y_);
    case Kind::kTrailingData: return fmt::format("{} bytes follow the member's compression stream", x_);
    case Kind::kCrcMismatch:
      return fmt::format("member decoded to CRC-32 0x{:08x} where the central directory declares 0x{:08x}", x_, y_);
  }
  return {};
}

core::Error ZipRangeError::to_error() const { return core::Error(message(), "archive.zip_range"); }

std::optional<CentralDirectoryLocation> find_central_directory(std::string_view tail, std::uint64_t file_size) {
  const auto end = detail::find_end_record(tail);
  if (!end) return std::nullopt;
  const std::uint32_t size = end->central_directory_size;
  const std::uint32_t offset = end->central_directory_offset;
  if (size == detail::kZip64Marker32 || offset == detail::kZip64Marker32 || size > kZipRangeMaxBytes) return std::nullopt;
  if (std::uint64_t{offset} + size > file_size) return std::nullopt;
  return CentralDirectoryLocation{offset, size};
}

ZipEntryLookup zip_entry_name_matches(std::string_view directory, std::string_view wanted) {
  std::size_t pos = 0;
  while (directory.size() - pos >= detail::kCentralFixedBytes) {
    const auto h = detail::decode_central_header(directory.substr(pos));
    if (!h) return ZipEntryMalformed{};
    const std::size_t record = detail::kCentralFixedBytes + h->variable_length();
    if (record > directory.size() - pos) return ZipEntryMalformed{};
    if (directory.substr(pos + detail::kCentralFixedBytes, h->name_length) == wanted) {
      if ((h->flags & kUnsupportedFlags) != 0 || h->compressed_size == detail::kZip64Marker32 ||
          h->uncompressed_size == detail::kZip64Marker32 || h->local_header_offset == detail::kZip64Marker32) {
        return ZipEntryUnsupported{};
      }
      ZipCentralEntry e;
      e.name = std::string(wanted);
      e.flags = h->flags;
      e.method = h->method;
      e.crc32 = h->crc32;
      e.compressed_size = h->compressed_size;
      e.uncompressed_size = h->uncompressed_size;
      e.local_header_offset = h->local_header_offset;
      return ZipEntryFound{std::move(e)};
    }
    pos += record;
  }
  return ZipEntryNotFound{};
}

std::uint64_t zip_local_header_length(const ZipCentralEntry& entry) { return detail::kLocalFixedBytes + entry.name.size(); }

std::expected<std::uint64_t, ZipRangeError> check_zip_local_header(const ZipCentralEntry& entry,
                                                                    std::string_view header, std::uint64_t received) {
  const std::uint64_t needed = zip_local_header_length(entry);
  if (received < needed || header.size() < needed) {
    return std::unexpected(ZipRangeError::short_local_header(entry.name, std::min<std::uint64_t>(received, header.size()), needed));
  }
  const char* h = header.data();
  if (le32(h) != detail::kLocalHeaderSignature) {
    return std::unexpected(ZipRangeError::missing_local_signature(entry.name));
  }
  const auto mismatch = [](std::string_view field, std::uint64_t central, std::uint64_t local) {
    return std::unexpected(ZipRangeError::local_field_mismatch(field, central, local));
  };
  if (le16(h + 6) != entry.flags) return mismatch("general-purpose flags", entry.flags, le16(h + 6));
  if (le16(h + 8) != entry.method) return mismatch("compression method", entry.method, le16(h + 8));
  if (le16(h + 26) != entry.name.size()) return mismatch("file name length", entry.name.size(), le16(h + 26));
  const std::string_view local_name(h + detail::kLocalFixedBytes, entry.name.size());
  if (local_name != entry.name) return std::unexpected(ZipRangeError::local_name_mismatch(entry.name, local_name));
  // With a data descriptor the local values may be zeros; the decoded bytes
  // are checked against the central values instead.
  if ((entry.flags & kDataDescriptor) == 0) {
    if (le32(h + 14) != entry.crc32) return mismatch("CRC-32", entry.crc32, le32(h + 14));
    if (le32(h + 18) != entry.compressed_size) return mismatch("compressed size", entry.compressed_size, le32(h + 18));
    if (le32(h + 22) != entry.uncompressed_size) {
      return mismatch("uncompressed size", entry.uncompressed_size, le32(h + 22));
    }
  }
  return entry.local_header_offset + detail::kLocalFixedBytes + entry.name.size() + le16(h + 28);
}

namespace {

std::expected<std::string, ZipRangeError> inflate_bounded(std::string_view compressed, std::uint64_t declared) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::unexpected(ZipRangeError::undecodable("cannot start the decoder"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  // At most one byte past the declared size: enough to tell an over-long
  // stream, never an unbounded output.
  const std::uint64_t cap = declared + 1;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  bool ended = false;
  while (out.size() < cap) {
    const std::size_t before = out.size();
    const std::size_t grow = static_cast<std::size_t>(std::min<std::uint64_t>(cap - before, 65536));
    out.resize(before + grow);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(grow);
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.resize(before + grow - z.avail_out);
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      return std::unexpected(ZipRangeError::undecodable("deflate stream ends before its final block"));
    }
    if (rc != Z_OK) {
      return std::unexpected(ZipRangeError::undecodable(z.msg != nullptr ? z.msg : "corrupt deflate stream"));
    }
  }
  if (out.size() != declared) return std::unexpected(ZipRangeError::decoded_size_mismatch(out.size(), declared));
  if (ended && z.avail_in != 0) return std::unexpected(ZipRangeError::trailing_data(z.avail_in));
  return out;
}

}  // namespace

std::expected<std::string, ZipRangeError> read_zip_member_range(const ZipCentralEntry& entry,
                                                                std::string_view compressed) {
  std::string decoded;
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) {
      return std::unexpected(ZipRangeError::stored_size_mismatch(entry.compressed_size, entry.uncompressed_size));
    }
    if (compressed.size() != entry.uncompressed_size) {
      return std::unexpected(ZipRangeError::decoded_size_mismatch(compressed.size(), entry.uncompressed_size));
    }
    decoded = std::string(compressed);
  } else if (entry.method == 8) {
    auto inflated = DIDIZ_TRY(inflate_bounded(compressed, entry.uncompressed_size));
    decoded = std::move(inflated);
  } else {
    return std::unexpected(ZipRangeError::unsupported_method(entry.method));
  }
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size())));
  if (crc != entry.crc32) return std::unexpected(ZipRangeError::crc_mismatch(crc, entry.crc32));
  return decoded;
}

}  // namespace didiz::archive
