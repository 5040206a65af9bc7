#include "archive/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "archive/bytes.hpp"
#include "archive/inflate.hpp"
#include "archive/zip_records.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::archive {

using detail::le16;
using detail::le32;
using detail::le64;

namespace {

constexpr std::size_t kMaxComment = 65535;

constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

ArchiveError bad(std::string text) { return ArchiveError::read(std::move(text)); }

// Reads exactly out.size() bytes at `position`, or fails with `what`.
ArchiveResult<void> read_exact(const RandomSource& source, std::uint64_t position, std::span<char> out,
                               std::string_view what) {
  auto n = DIDIZ_TRY(source.read_at(position, out));
  if (n != out.size()) return std::unexpected(bad(std::string(what)));
  return {};
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Fills the ZIP64 values of an entry whose 32-bit fields hold the marker, and
// prefers an Info-ZIP Unicode path that belongs to the raw name.
ArchiveResult<void> apply_extra_fields(std::string_view extra, ZipEntry& e, bool need_size, bool need_csize,
                                       bool need_offset) {
  bool have_zip64 = false;
  while (extra.size() >= 4) {
    const std::uint16_t id = le16(extra.data());
    const std::uint16_t len = le16(extra.data() + 2);
    if (extra.size() - 4 < len) break;  // a torn trailing field is ignored, as writers pad oddly
    std::string_view body = extra.substr(4, len);
    if (id == 0x0001 && !have_zip64) {
      have_zip64 = true;
      auto take = [&](std::uint64_t& out) -> bool {
        if (body.size() < 8) return false;
        out = le64(body.data());
        body.remove_prefix(8);
        return true;
      };
      if (need_size && !take(e.uncompressed_size)) return std::unexpected(bad("truncated ZIP64 extra field"));
      if (need_csize && !take(e.compressed_size)) return std::unexpected(bad("truncated ZIP64 extra field"));
      if (need_offset && !take(e.local_header_offset)) return std::unexpected(bad("truncated ZIP64 extra field"));
    } else if (id == 0x7075 && body.size() >= 5 && body[0] == 1) {
      const std::string_view unicode = body.substr(5);
      if (le32(body.data() + 1) == crc_of(e.raw_name) && core::text::is_valid_utf8(unicode)) {
        e.name = std::string(unicode);
      }
    }
    extra.remove_prefix(4 + len);
  }
  if (!have_zip64 && (need_size || need_csize || need_offset)) {
    return std::unexpected(bad("missing ZIP64 extended information"));
  }
  return {};
}

// Stored or deflated bytes of one entry: at most the declared size, the CRC-32
// checked where the data ends.
class EntryReader final : public ByteReader {
 public:
  EntryReader(const RandomSource& source, std::uint64_t data_offset, const ZipEntry& entry)
      : raw_(source, data_offset, entry.compressed_size),
        size_(entry.uncompressed_size),
        expected_crc_(entry.crc32) {
    if (entry.method == ZipArchive::kDeflated) {
      inflate_ = std::make_unique<InflateReader>(raw_, InflateReader::Format::kRaw, 8192);
    }
  }

  ArchiveResult<std::size_t> read(std::span<char> out) override {
    if (ended_ || out.empty()) return std::size_t{0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - produced_));
    std::size_t n = 0;
    if (want > 0) {
      ByteReader& inner = inflate_ ? static_cast<ByteReader&>(*inflate_) : raw_;
      auto r = inner.read(out.first(want));
      if (!r) return r;
      n = *r;
    }
    crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n)));
    produced_ += n;
    if (n == 0 || produced_ == size_) {
      ended_ = true;
      if (crc_ != expected_crc_) {
        return std::unexpected(bad(fmt::format("zip member CRC-32 is {:#010x} where the archive declares {:#010x}",
                                               crc_, expected_crc_)));
      }
    }
    return n;
  }

 private:
  RangeReader raw_;
  std::unique_ptr<InflateReader> inflate_;
  std::uint64_t size_;
  std::uint32_t expected_crc_;
  std::uint32_t crc_ = 0;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
};

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      core::text::append_utf8(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

bool ZipEntry::is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool ZipEntry::is_symlink() const {
  const bool made_on_dos = (version_made_by >> 8) == 0;
  if (external_attributes == 0 || made_on_dos) return false;
  const std::uint32_t mode = external_attributes >> 16;
  return (mode & 0120000) == 0120000;
}

ArchiveResult<ZipArchive> ZipArchive::open(const RandomSource& source) {
  const std::uint64_t file_size = source.size();
  if (file_size < detail::kEndRecordBytes) return std::unexpected(bad("missing end of central directory record"));
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, detail::kEndRecordBytes + kMaxComment));
  std::vector<char> tail(tail_len);
  const std::uint64_t tail_start = file_size - tail_len;
  DIDIZ_TRY_VOID(read_exact(source, tail_start, tail, "cannot read the end of the archive"));
  const auto end = detail::find_end_record(std::string_view(tail.data(), tail.size()));
  if (!end) return std::unexpected(bad("missing end of central directory record"));
  const std::uint64_t eocd_position = tail_start + end->position;

  std::uint64_t disk = end->disk;
  std::uint64_t cd_disk = end->central_directory_disk;
  std::uint64_t entries = end->entries;
  std::uint64_t cd_size = end->central_directory_size;
  std::uint64_t cd_offset = end->central_directory_offset;
  std::uint64_t base = 0;

  bool zip64 = false;
  if (eocd_position >= 20) {
    std::array<char, 20> locator{};
    DIDIZ_TRY_VOID(read_exact(source, eocd_position - 20, locator, "cannot read the ZIP64 locator"));
    if (le32(locator.data()) == detail::kZip64LocatorSignature) {
      zip64 = true;
      if (le32(locator.data() + 16) > 1) return std::unexpected(bad("multi-disk zip archives are not supported"));
      const std::uint64_t record_at = le64(locator.data() + 8);
      std::array<char, 56> record{};
      DIDIZ_TRY_VOID(read_exact(source, record_at, record, "invalid ZIP64 end of central directory record"));
      if (le32(record.data()) != detail::kZip64EndSignature) {
        return std::unexpected(bad("invalid ZIP64 end of central directory record"));
      }
      disk = le32(record.data() + 16);
      cd_disk = le32(record.data() + 20);
      entries = le64(record.data() + 32);
      cd_size = le64(record.data() + 40);
      cd_offset = le64(record.data() + 48);
    }
  }
  if (disk != 0 || cd_disk != 0) return std::unexpected(bad("multi-disk zip archives are not supported"));
  if (!zip64) {
    // A stub prepended to the archive shifts every offset by its length.
    if (cd_offset > eocd_position || cd_size > eocd_position - cd_offset) {
      return std::unexpected(bad("invalid central directory size or offset"));
    }
    base = eocd_position - cd_offset - cd_size;
  }
  if (cd_offset > file_size - base || cd_size > file_size - base - cd_offset) {
    return std::unexpected(bad("central directory lies beyond the end of the archive"));
  }
  return ZipArchive(source, entries, base + cd_offset, cd_size, base);
}

ArchiveResult<void> ZipArchive::for_each_entry(const std::function<ArchiveResult<bool>(ZipEntry&&)>& visit) const {
  RangeReader range(*source_, cd_offset_, cd_size_);
  BufferedReader in(range, 65536);
  std::array<char, detail::kCentralFixedBytes> fixed{};
  std::string variable;
  for (std::uint64_t i = 0; i < entries_; ++i) {
    auto n = DIDIZ_TRY(read_full(in, fixed));
    if (n < fixed.size()) return std::unexpected(bad("central directory ends before its last entry"));
    const auto h = detail::decode_central_header(std::string_view(fixed.data(), fixed.size()));
    if (!h) return std::unexpected(bad("invalid central directory file header"));
    const std::size_t name_len = h->name_length;
    variable.resize(h->variable_length());
    auto v = DIDIZ_TRY(read_full(in, std::span<char>(variable.data(), variable.size())));
    if (v < variable.size()) return std::unexpected(bad("central directory ends before its last entry"));

    ZipEntry e;
    e.index = i;
    e.version_made_by = h->version_made_by;
    e.flags = h->flags;
    e.method = h->method;
    e.crc32 = h->crc32;
    e.external_attributes = h->external_attributes;
    e.compressed_size = h->compressed_size;
    e.uncompressed_size = h->uncompressed_size;
    e.local_header_offset = h->local_header_offset;
    e.raw_name = variable.substr(0, name_len);
    e.name = (e.flags & (1u << 11)) ? core::text::utf8_lossy(e.raw_name) : decode_cp437(e.raw_name);
    DIDIZ_TRY_VOID(apply_extra_fields(std::string_view(variable).substr(name_len, h->extra_length), e,
                                    h->uncompressed_size == detail::kZip64Marker32,
                                    h->compressed_size == detail::kZip64Marker32,
                                    h->local_header_offset == detail::kZip64Marker32));
    if (e.local_header_offset > UINT64_MAX - base_) return std::unexpected(bad("invalid local header offset"));
    e.local_header_offset += base_;
    auto go_on = DIDIZ_TRY(visit(std::move(e)));
    if (!go_on) break;
  }
  return {};
}

ArchiveResult<void> ZipArchive::scan_raw_names(
    const std::function<ArchiveResult<bool>(std::string_view)>& visit) const {
  RangeReader range(*source_, cd_offset_, source_->size() - std::min(cd_offset_, source_->size()));
  BufferedReader in(range, 65536);
  std::array<char, detail::kCentralFixedBytes> fixed{};
  std::string variable;
  while (true) {
    auto n = DIDIZ_TRY(read_full(in, fixed));
    if (n < 4 || le32(fixed.data()) != detail::kCentralHeaderSignature) return {};
    const auto h = detail::decode_central_header(std::string_view(fixed.data(), n));
    if (!h) return std::unexpected(bad("central directory ends inside a file header"));
    const std::size_t name_len = h->name_length;
    const std::size_t skip_len = std::size_t{h->extra_length} + h->comment_length;
    variable.resize(name_len);
    auto v = DIDIZ_TRY(read_full(in, std::span<char>(variable.data(), variable.size())));
    if (v < name_len) return std::unexpected(bad("central directory ends inside a file name"));
    auto skipped = DIDIZ_TRY(skip_bytes(in, skip_len));
    if (skipped < skip_len) return std::unexpected(bad("central directory ends inside a file header"));
    auto go_on = DIDIZ_TRY(visit(variable));
    if (!go_on) return {};
  }
}

ArchiveResult<std::uint64_t> ZipArchive::data_offset(const ZipEntry& entry) const {
  if (entry.is_encrypted() || (entry.flags & (1u << 6)) != 0) {
    return std::unexpected(bad("encrypted zip entries are not supported"));
  }
  std::array<char, detail::kLocalFixedBytes> local{};
  auto n = DIDIZ_TRY(source_->read_at(entry.local_header_offset, local));
  if (n < local.size() || le32(local.data()) != detail::kLocalHeaderSignature) {
    return std::unexpected(bad("invalid local file header"));
  }
  if (entry.method != kStored && entry.method != kDeflated) {
    return std::unexpected(bad(fmt::format("compression method {} is not supported", entry.method)));
  }
  const std::uint64_t header = detail::kLocalFixedBytes + std::uint64_t{le16(local.data() + 26)} + le16(local.data() + 28);
  if (entry.local_header_offset > UINT64_MAX - header) return std::unexpected(bad("invalid local file header"));
  return entry.local_header_offset + header;
}

ArchiveResult<std::unique_ptr<ByteReader>> ZipArchive::open_entry(const ZipEntry& entry) const {
  auto at = DIDIZ_TRY(data_offset(entry));
  return std::unique_ptr<ByteReader>(std::make_unique<EntryReader>(*source_, at, entry));
}

}  // namespace didiz::archive
