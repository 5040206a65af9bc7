#pragma once
// Request bodies for the HTTP engine: a source the engine pulls from while it
// sends, and that it rewinds before every send (and when libcurl has to resend
// on its own), so one source serves every attempt of a retried request.
//
// read() and rewind() run on the engine's strand, inside libcurl's callbacks:
// they must answer quickly and never block on the network or on other tasks.
// A file range read from the page cache qualifies; a body that arrives
// asynchronously should be staged first.
//
// Thread-safety: a source is used by one transfer at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"

namespace didiz::net {

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The exact number of bytes the source yields from its start, when known;
  // it becomes the Content-Length. Unknown: HTTP/1.1 sends chunked.
  virtual std::optional<std::uint64_t> size() const = 0;
  // Copies the next bytes into `out` and answers how many; 0 means the end.
  virtual std::expected<std::size_t, core::Error> read(std::span<char> out) = 0;
  // Goes back to the first byte. False when the source cannot (the transfer
  // then fails with kRequestBody).
  virtual bool rewind() = 0;
};

// A body held in memory.
std::shared_ptr<BodySource> memory_body(std::string bytes);

// `length` bytes of the file at `path` from `offset`. The file is opened at
// once (close-on-exec); failing to open it is the error. Reads use pread, so
// rewinding is free and the source keeps no file position of its own. A file
// that turns out shorter than the range fails the read.
std::expected<std::shared_ptr<BodySource>, core::Error> file_range_body(const std::filesystem::path& path,
                                                                        std::uint64_t offset,
                                                                        std::uint64_t length);

}  // namespace didiz::net
