#pragma once
// A forward tar reader: POSIX ustar and pax, GNU long names and long link
// names, GNU base-256 sizes.
//
// Every entry is reported with its raw type flag, except the extension headers
// the reader consumes itself and applies to the entry that follows ('x' pax
// records, 'L' long name, 'K' long link name). The archive ends at the first
// all-zero header block or where the input ends exactly at a header boundary;
// input that ends inside a header, a bad header checksum or a malformed number
// is a read failure. Entry data is read through data(): it ends at the entry's
// size, or early where the input ends (the caller tells a short member by the
// count). Paths and link names are the raw bytes the archive holds.
//
// Thread-safety: one object per thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/io.hpp"

namespace didiz::archive {

struct TarEntry {
  // The type flag byte as written ('0' or NUL for regular files, '5' for
  // directories, '1' hard link, '2' symbolic link, 'g' pax global header...).
  char type_flag = 0;
  // The GNU long name, else the pax `path` record, else the ustar prefix and
  // name, else the name field.
  std::string path;
  // The GNU long link name, else the pax `linkpath` record, else the link-name
  // field up to its first NUL.
  std::string link_name;
  // True when link_name came from the header's own link-name field.
  bool link_name_from_header = true;
  // The declared size (the pax `size` record when present).
  std::uint64_t size = 0;
  // Where the entry's data starts in the (decompressed) stream.
  std::uint64_t data_position = 0;

  bool is_regular_file() const { return type_flag == '0' || type_flag == '\0'; }
};

class TarReader {
 public:
  // Extension headers larger than this are refused rather than held in memory.
  static constexpr std::uint64_t kMaxExtensionBytes = 1 << 20;

  // REQUIRES: `input` outlives the reader.
  explicit TarReader(ByteReader& input);

  // The next entry, skipping what is left of the current one; nothing at the
  // end of the archive.
  ArchiveResult<std::optional<TarEntry>> next();

  // The data of the entry next() returned last.
  ByteReader& data() { return data_; }

 private:
  class EntryData final : public ByteReader {
   public:
    explicit EntryData(TarReader& owner) : owner_(owner) {}
    ArchiveResult<std::size_t> read(std::span<char> out) override;

   private:
    TarReader& owner_;
  };

  ArchiveResult<std::size_t> read_input(std::span<char> out);
  ArchiveResult<void> skip_rest();
  ArchiveResult<std::string> read_extension(std::uint64_t size);

  ByteReader& input_;
  EntryData data_{*this};
  std::uint64_t position_ = 0;   // bytes consumed from the input
  std::uint64_t remaining_ = 0;  // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;    // padding after the current entry's data
  bool done_ = false;
};

// A tar stream over the whole of a source, plain or gzip-compressed (first
// gzip member only), read through a 32768-byte buffer; `cap` ends the
// (decompressed) stream after that many bytes, as if the data stopped there.
// REQUIRES: `source` outlives the stream.
class TarStream {
 public:
  TarStream(const RandomSource& source, bool gzip, std::optional<std::uint64_t> cap = std::nullopt);
  ~TarStream();
  TarStream(const TarStream&) = delete;
  TarStream& operator=(const TarStream&) = delete;

  TarReader& reader() { return *tar_; }

 private:
  std::unique_ptr<RangeReader> raw_;
  std::unique_ptr<ByteReader> decoded_;  // the buffer or the gzip decoder over raw_
  std::unique_ptr<CappedReader> capped_;
  std::unique_ptr<TarReader> tar_;
};

}  // namespace didiz::archive
