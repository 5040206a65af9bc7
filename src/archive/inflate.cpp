#include "archive/inflate.hpp"

#include <zlib.h>

#include <string>

#include "core/try.hpp"

namespace didiz::archive {

struct InflateReader::State {
  ByteReader& input;
  Format format;
  z_stream z{};
  std::unique_ptr<char[]> buffer;
  std::size_t capacity;
  bool initialised = false;
  bool input_done = false;
  bool finished = false;

  State(ByteReader& in, Format f, std::size_t cap)
      : input(in), format(f), buffer(std::make_unique<char[]>(cap)), capacity(cap) {}
  ~State() {
    if (initialised) inflateEnd(&z);
  }

  std::string zlib_text(int code) const {
    const std::string what = format == Format::kGzip ? "gzip" : "deflate";
    if (z.msg != nullptr) return what + " stream is corrupt: " + z.msg;
    return what + " stream is corrupt (zlib error " + std::to_string(code) + ")";
  }
};

InflateReader::InflateReader(ByteReader& input, Format format, std::size_t input_buffer)
    : state_(std::make_unique<State>(input, format, input_buffer)) {}

InflateReader::~InflateReader() = default;

ArchiveResult<std::size_t> InflateReader::read(std::span<char> out) {
  State& s = *state_;
  if (out.empty() || s.finished) return std::size_t{0};
  if (!s.initialised) {
    const int bits = s.format == Format::kGzip ? 15 + 16 : -15;
    if (inflateInit2(&s.z, bits) != Z_OK) return std::unexpected(ArchiveError::read("cannot start the decoder"));
    s.initialised = true;
  }
  // zlib counts in 32-bit units; larger requests are served in parts.
  const uInt want = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
  s.z.next_out = reinterpret_cast<Bytef*>(out.data());
  s.z.avail_out = want;
  while (s.z.avail_out == want) {
    if (s.z.avail_in == 0 && !s.input_done) {
      auto n = DIDIZ_TRY(s.input.read(std::span<char>(s.buffer.get(), s.capacity)));
      if (n == 0) {
        s.input_done = true;
      } else {
        s.z.next_in = reinterpret_cast<Bytef*>(s.buffer.get());
        s.z.avail_in = static_cast<uInt>(n);
      }
    }
    if (s.z.avail_in == 0 && s.input_done) {
      if (s.format == Format::kGzip) {
        return std::unexpected(ArchiveError::read("gzip stream ends before its trailer"));
      }
      s.finished = true;
      break;
    }
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.finished = true;
      break;
    }
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0) continue;  // needs more input
    if (rc != Z_OK) return std::unexpected(ArchiveError::read(s.zlib_text(rc)));
  }
  return static_cast<std::size_t>(want - s.z.avail_out);
}

}  // namespace didiz::archive
