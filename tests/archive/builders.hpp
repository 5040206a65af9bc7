#pragma once
// Hand-made archives for the archive tests: tar (ustar, pax, GNU long names)
// and zip (stored, deflated, ZIP64 records and extras) written byte by byte, so
// a test can build exactly the hostile or odd form it needs, plus gzip and a
// scratch directory that is also the process's temporary directory.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace didiz::archive::test_support {

inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Raw DEFLATE (windowBits -15) or gzip (31) of `data`.
inline std::string deflate_bytes(std::string_view data, int window_bits = -15) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
inline std::string gzip_bytes(std::string_view data) { return deflate_bytes(data, 31); }

// Compresses input fed piece by piece, for outputs built from far more input
// than a test should hold (a stream of hundreds of MiB of zeros).
class Deflater {
 public:
  // windowBits -15 raw DEFLATE, 31 gzip; level 1 is fast and, on zeros, as
  // compact as any.
  explicit Deflater(int window_bits) {
    if (deflateInit2(&z_, 1, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  }
  ~Deflater() { deflateEnd(&z_); }
  void feed(std::string_view in, bool finish = false) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[1 << 16];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      out_.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0);
  }
  // Feeds `count` zero bytes.
  void zeros(std::uint64_t count) {
    const std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < count; done += block.size()) {
      feed(std::string_view(block).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), count - done))));
    }
  }
  const std::string& output() const { return out_; }

 private:
  z_stream z_{};
  std::string out_;
};

// --- tar ---

struct TarHeader {
  std::string name{};  // at most 100 bytes
  char type = '0';
  std::uint64_t size = 0;
  std::string link{};
  std::string prefix{};  // ustar prefix (POSIX magic)
  bool gnu_magic = false;
  bool bad_checksum = false;
};

inline std::string tar_header(const TarHeader& h) {
  std::string b(512, '\0');
  b.replace(0, std::min<std::size_t>(h.name.size(), 100), h.name.substr(0, 100));
  auto octal = [&](std::size_t at, std::size_t width, std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
    b.replace(at, width - 1, buf);
  };
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  if (h.size >= (std::uint64_t{1} << 33)) {
    // GNU base-256 for sizes octal cannot hold.
    b[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) b[135 - i] = static_cast<char>((h.size >> (8 * i)) & 0xFF);
  } else {
    octal(124, 12, h.size);
  }
  octal(136, 12, 0);
  b[156] = h.type;
  b.replace(157, std::min<std::size_t>(h.link.size(), 100), h.link.substr(0, 100));
  if (h.gnu_magic) {
    b.replace(257, 8, std::string("ustar  \0", 8));
  } else {
    b.replace(257, 8, std::string("ustar\0" "00", 8));
    b.replace(345, std::min<std::size_t>(h.prefix.size(), 155), h.prefix.substr(0, 155));
  }
  b.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  if (h.bad_checksum) sum += 1;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  b.replace(148, 7, std::string(buf, 6) + '\0');
  return b;
}

class TarBuilder {
 public:
  TarBuilder& file(const std::string& name, std::string_view content) {
    return entry(TarHeader{.name = name, .size = content.size()}, content);
  }
  TarBuilder& directory(const std::string& name) { return entry(TarHeader{.name = name, .type = '5'}, {}); }
  TarBuilder& symlink(const std::string& name, const std::string& target) {
    return entry(TarHeader{.name = name, .type = '2', .link = target}, {});
  }
  TarBuilder& entry(const TarHeader& h, std::string_view content) {
    bytes_ += tar_header(h);
    bytes_ += content;
    pad();
    return *this;
  }
  // A pax 'x' header carrying `records` (key, value) for the next entry.
  TarBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string data;
    for (const auto& [k, v] : records) {
      const std::string body = " " + k + "=" + v + "\n";
      std::size_t len = body.size() + 1;
      while (std::to_string(len).size() + body.size() != len) ++len;
      data += std::to_string(len) + body;
    }
    return entry(TarHeader{.name = "PaxHeader", .type = 'x', .size = data.size()}, data);
  }
  TarBuilder& gnu_long_name(const std::string& name) {
    const std::string data = name + '\0';
    return entry(TarHeader{.name = "././@LongLink", .type = 'L', .size = data.size(), .gnu_magic = true}, data);
  }
  // Header only, declaring `size`, followed by `content` (possibly shorter).
  TarBuilder& truncated(const std::string& name, std::uint64_t size, std::string_view content) {
    bytes_ += tar_header(TarHeader{.name = name, .size = size});
    bytes_ += content;
    return *this;
  }
  std::string finish() const { return bytes_ + std::string(1024, '\0'); }
  const std::string& unterminated() const { return bytes_; }

 private:
  void pad() { bytes_.append((512 - bytes_.size() % 512) % 512, '\0'); }
  std::string bytes_;
};

// --- zip ---

struct ZipItem {
  std::string name{};
  std::string content{};
  bool deflate = false;
  std::uint16_t flags = 0;
  std::uint16_t made_by = (3 << 8) | 20;  // Unix
  std::uint32_t external = 0100644u << 16;
  std::optional<std::uint16_t> method{};           // overrides the method field
  std::optional<std::uint32_t> declared_size{};    // overrides the uncompressed size
  std::optional<std::uint32_t> declared_crc{};     // overrides the CRC-32
  bool zip64_extra = false;  // sizes and offset as ZIP64 markers with an extra field
  std::string raw_data{};    // when non-empty, written instead of the encoded content
};

class ZipBuilder {
 public:
  ZipBuilder& add(ZipItem item) {
    items_.push_back(std::move(item));
    return *this;
  }
  ZipBuilder& stored(const std::string& name, std::string content) {
    return add(ZipItem{.name = name, .content = std::move(content)});
  }
  ZipBuilder& deflated(const std::string& name, std::string content) {
    return add(ZipItem{.name = name, .content = std::move(content), .deflate = true});
  }
  ZipBuilder& directory(const std::string& name) {
    return add(ZipItem{.name = name, .external = (040755u << 16) | 0x10});
  }

  // `zip64_end` writes ZIP64 end records (and markers in the classic one).
  std::string finish(std::string_view comment = {}, bool zip64_end = false, std::string_view prefix = {}) const {
    std::string out(prefix);
    const std::size_t base = out.size();
    std::string central;
    for (const auto& it : items_) {
      const std::string data =
          !it.raw_data.empty() ? it.raw_data : (it.deflate ? deflate_bytes(it.content) : it.content);
      const std::uint16_t method = it.method.value_or(it.deflate ? 8 : 0);
      const std::uint32_t crc = it.declared_crc.value_or(crc_of(it.content));
      const std::uint64_t size = it.declared_size.value_or(static_cast<std::uint32_t>(it.content.size()));
      const std::uint64_t offset = out.size() - base;
      std::string extra;
      if (it.zip64_extra) {
        put16(extra, 0x0001);
        put16(extra, 24);
        put64(extra, size);
        put64(extra, data.size());
        put64(extra, offset);
      }
      const std::uint32_t size32 = it.zip64_extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(size);
      const std::uint32_t csize32 = it.zip64_extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size());
      const std::uint32_t offset32 = it.zip64_extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset);
      // local header
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, it.flags);
      put16(out, method);
      put32(out, 0);
      put32(out, crc);
      put32(out, csize32);
      put32(out, size32);
      put16(out, static_cast<std::uint16_t>(it.name.size()));
      put16(out, static_cast<std::uint16_t>(extra.size()));
      out += it.name;
      out += extra;
      out += data;
      // central record
      put32(central, 0x02014b50);
      put16(central, it.made_by);
      put16(central, 20);
      put16(central, it.flags);
      put16(central, method);
      put32(central, 0);
      put32(central, crc);
      put32(central, csize32);
      put32(central, size32);
      put16(central, static_cast<std::uint16_t>(it.name.size()));
      put16(central, static_cast<std::uint16_t>(extra.size()));
      put16(central, 0);
      put16(central, 0);
      put16(central, 0);
      put32(central, it.external);
      put32(central, offset32);
      central += it.name;
      central += extra;
    }
    const std::uint64_t cd_offset = out.size() - base;
    out += central;
    if (zip64_end) {
      const std::uint64_t record_at = out.size() - base;
      put32(out, 0x06064b50);
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, items_.size());
      put64(out, items_.size());
      put64(out, central.size());
      put64(out, cd_offset);
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, record_at);
      put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(items_.size()));
    put16(out, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(items_.size()));
    put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
    put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
    put16(out, static_cast<std::uint16_t>(comment.size()));
    out += comment;
    return out;
  }

 private:
  std::vector<ZipItem> items_;
};

// A scratch directory that is also the process's temporary directory, so the
// temporary files an operation makes can be counted; removed with everything
// in it.
class ScratchDir {
 public:
  std::filesystem::path write(const std::string& name, std::string_view bytes) const { return dir_.write(name, bytes); }
  const std::filesystem::path& root() const { return dir_.path(); }
  // Files left in the temporary directory.
  std::size_t temp_files() const { return tmpdir_.files(); }

 private:
  ::didiz::test_support::TempDir dir_;
  ::didiz::test_support::ScopedTmpdir tmpdir_{dir_};
};

}  // namespace didiz::archive::test_support

namespace didiz::archive::test_support {

// The normalised paths of a listing, in order.
template <class Members>
std::vector<std::string> paths_of(const Members& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.path);
  return out;
}

// The same tar bytes as a plain tar and gzip-compressed, and the matching file
// names.
struct TarForms {
  const char* name;
  std::string bytes;
};
inline std::vector<TarForms> tar_forms(const std::string& tar) {
  return {{"t.tar", tar}, {"t.tar.gz", gzip_bytes(tar)}};
}

}  // namespace didiz::archive::test_support
