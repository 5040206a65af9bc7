#include "archive/tar.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "archive/inflate.hpp"
#include "core/try.hpp"

namespace didiz::archive {

namespace {

constexpr std::size_t kBlock = 512;

std::string_view field(const std::array<char, kBlock>& h, std::size_t at, std::size_t len) {
  std::string_view f(h.data() + at, len);
  const auto nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// An octal field (spaces and NULs around the digits), or GNU base-256 when
// the first byte has its high bit set.
ArchiveResult<std::uint64_t> parse_number(const std::array<char, kBlock>& h, std::size_t at, std::size_t len,
                                          std::string_view what) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(h.data() + at);
  if (bytes[0] & 0x80) {
    if (bytes[0] == 0xFF) return std::unexpected(ArchiveError::read(fmt::format("negative tar {} field", what)));
    std::uint64_t v = bytes[0] & 0x7F;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::unexpected(ArchiveError::read(fmt::format("tar {} field overflows", what)));
      v = (v << 8) | bytes[i];
    }
    return v;
  }
  std::string_view text = field(h, at, len);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::unexpected(ArchiveError::read(fmt::format("invalid tar {} field", what)));
    if (v >> 61) return std::unexpected(ArchiveError::read(fmt::format("tar {} field overflows", what)));
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

ArchiveResult<void> check_checksum(const std::array<char, kBlock>& h) {
  auto declared = DIDIZ_TRY(parse_number(h, 148, 8, "checksum"));
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    const char c = in_field ? ' ' : h[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  if (declared != unsigned_sum && static_cast<std::int64_t>(declared) != signed_sum) {
    return std::unexpected(ArchiveError::read("tar header checksum mismatch"));
  }
  return {};
}

constexpr std::uint64_t padding_of(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

struct PaxRecords {
  std::optional<std::string> path;
  std::optional<std::string> linkpath;
  std::optional<std::uint64_t> size;
};

// Records "<length> <key>=<value>\n", the length counting the whole record.
ArchiveResult<void> parse_pax(std::string_view data, PaxRecords& out) {
  const auto bad = [] { return std::unexpected(ArchiveError::read("malformed pax extended header")); };
  while (!data.empty()) {
    if (data.front() == '\0') break;  // padding some writers leave
    std::size_t i = 0;
    std::uint64_t len = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') {
      if (len > data.size()) return bad();
      len = len * 10 + static_cast<std::uint64_t>(data[i] - '0');
      ++i;
    }
    if (i == 0 || i >= data.size() || data[i] != ' ' || len <= i + 1 || len > data.size()) return bad();
    const std::string_view record = data.substr(i + 1, static_cast<std::size_t>(len) - i - 1);
    if (record.empty() || record.back() != '\n') return bad();
    const std::string_view kv = record.substr(0, record.size() - 1);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos) return bad();
    const std::string_view key = kv.substr(0, eq);
    const std::string_view value = kv.substr(eq + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "linkpath") {
      out.linkpath = std::string(value);
    } else if (key == "size") {
      std::uint64_t v = 0;
      if (value.empty()) return bad();
      for (char c : value) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return bad();
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out.size = v;
    }
    data.remove_prefix(static_cast<std::size_t>(len));
  }
  return {};
}

}  // namespace

TarReader::TarReader(ByteReader& input) : input_(input) {}

ArchiveResult<std::size_t> TarReader::read_input(std::span<char> out) {
  auto n = read_full(input_, out);
  if (n) position_ += *n;
  return n;
}

ArchiveResult<std::size_t> TarReader::EntryData::read(std::span<char> out) {
  TarReader& r = owner_;
  if (r.remaining_ == 0 || out.empty()) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), r.remaining_));
  auto n = r.input_.read(out.first(want));
  if (!n) return n;
  r.position_ += *n;
  r.remaining_ -= *n;
  return n;
}

ArchiveResult<void> TarReader::skip_rest() {
  const std::uint64_t want = remaining_ + padding_;
  if (want == 0) return {};
  auto skipped = DIDIZ_TRY(skip_bytes(input_, want));
  position_ += skipped;
  remaining_ = 0;
  padding_ = 0;
  if (skipped < want) return std::unexpected(ArchiveError::read("archive ends inside an entry's data"));
  return {};
}

ArchiveResult<std::string> TarReader::read_extension(std::uint64_t size) {
  if (size > kMaxExtensionBytes) {
    return std::unexpected(ArchiveError::read(
        fmt::format("tar extension header of {} bytes exceeds the limit of {} bytes", size, kMaxExtensionBytes)));
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  auto n = DIDIZ_TRY(read_input(std::span<char>(data.data(), data.size())));
  if (n < data.size()) return std::unexpected(ArchiveError::read("archive ends inside an extension header"));
  remaining_ = 0;
  padding_ = padding_of(size);
  DIDIZ_TRY_VOID(skip_rest());
  return data;
}

ArchiveResult<std::optional<TarEntry>> TarReader::next() {
  if (done_) return std::optional<TarEntry>{};
  DIDIZ_TRY_VOID(skip_rest());

  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  PaxRecords pax;
  std::array<char, kBlock> h{};
  while (true) {
    auto n = DIDIZ_TRY(read_input(std::span<char>(h.data(), h.size())));
    if (n == 0) {
      done_ = true;
      return std::optional<TarEntry>{};
    }
    if (n < kBlock) return std::unexpected(ArchiveError::read("archive ends inside a header"));
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) {
      done_ = true;
      return std::optional<TarEntry>{};
    }
    DIDIZ_TRY_VOID(check_checksum(h));
    auto size = DIDIZ_TRY(parse_number(h, 124, 12, "size"));
    const char type = h[156];

    if (type == 'x' || type == 'L' || type == 'K') {
      auto data = DIDIZ_TRY(read_extension(size));
      if (type == 'x') {
        DIDIZ_TRY_VOID(parse_pax(data, pax));
      } else {
        const auto nul = data.find('\0');
        if (nul != std::string::npos) data.resize(nul);
        (type == 'L' ? long_name : long_link) = std::move(data);
      }
      continue;
    }

    TarEntry e;
    e.type_flag = type;
    if (long_name) {
      e.path = std::move(*long_name);
    } else if (pax.path) {
      e.path = std::move(*pax.path);
    } else {
      const std::string_view name = field(h, 0, 100);
      const bool posix = std::string_view(h.data() + 257, 6) == std::string_view("ustar\0", 6);
      const std::string_view prefix = posix ? field(h, 345, 155) : std::string_view{};
      e.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }
    if (long_link) {
      e.link_name = std::move(*long_link);
      e.link_name_from_header = false;
    } else if (pax.linkpath) {
      e.link_name = std::move(*pax.linkpath);
      e.link_name_from_header = false;
    } else {
      e.link_name = std::string(field(h, 157, 100));
    }
    e.size = pax.size ? *pax.size : size;
    // No stream holds that much; refusing it keeps the skip arithmetic exact.
    if (e.size > (std::uint64_t{1} << 62)) return std::unexpected(ArchiveError::read("tar size field overflows"));
    e.data_position = position_;
    remaining_ = e.size;
    padding_ = padding_of(e.size);
    return std::optional<TarEntry>(std::move(e));
  }
}

TarStream::TarStream(const RandomSource& source, bool gzip, std::optional<std::uint64_t> cap)
    : raw_(std::make_unique<RangeReader>(source, 0, source.size())) {
  constexpr std::size_t kInputBuffer = 32768;
  if (gzip) {
    decoded_ = std::make_unique<InflateReader>(*raw_, InflateReader::Format::kGzip, kInputBuffer);
  } else {
    decoded_ = std::make_unique<BufferedReader>(*raw_, kInputBuffer);
  }
  ByteReader* stream = decoded_.get();
  if (cap) {
    capped_ = std::make_unique<CappedReader>(*decoded_, *cap);
    stream = capped_.get();
  }
  tar_ = std::make_unique<TarReader>(*stream);
}

TarStream::~TarStream() = default;

}  // namespace didiz::archive
