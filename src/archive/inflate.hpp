#pragma once
// DEFLATE decoding as a forward stream, over zlib.
//
// Gzip: one gzip member (RFC 1952) is decoded, its CRC-32 and length checked;
// bytes after the first member's trailer are never decoded. A corrupt header
// or stream, a checksum mismatch or input ending before the trailer is a read
// failure.
// Raw: a bare DEFLATE stream (RFC 1951), as zip members carry it; input that
// ends before the final block ends the output early rather than failing, so
// the zip reader can report a short member for what it is.
//
// Thread-safety: one object per thread.

#include <cstddef>
#include <memory>
#include <span>

#include "archive/io.hpp"

namespace didiz::archive {

class InflateReader final : public ByteReader {
 public:
  enum class Format : unsigned char { kGzip, kRaw };

  // REQUIRES: `input` outlives the reader. Input is read through a buffer of
  // `input_buffer` bytes.
  InflateReader(ByteReader& input, Format format, std::size_t input_buffer = 32768);
  ~InflateReader() override;
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  ArchiveResult<std::size_t> read(std::span<char> out) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace didiz::archive
