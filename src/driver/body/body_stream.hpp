#pragma once
// Response bodies from stored blobs, and the counted body.
//
// file_body_stream reads a file range on the blocking pool, in chunks of at
// most 1 MiB, through a channel of 4 chunks, so that no I/O thread ever waits
// on the disk and a slow client holds at most 4 chunks queued: the reader
// waits in its blocking send and ends when the body is dropped. The range
// reads through FileRange::read_next, which fails when the file ends before
// the range does: such a body ends with that error rather than early and
// without one, so a truncated artifact never passes as whole.
//
// counted_body_stream runs an action once the client has been handed
// `threshold` bytes (at the end for an empty body with threshold 0); an error
// or a body dropped before it gets there drops the action uncalled.
//
// Thread-safety: a body is owned by the one connection that sends it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/async/blocking_pool.hpp"
#include "core/async/bounded_channel.hpp"
#include "core/error.hpp"
#include "core/http/body.hpp"
#include "core/http/response.hpp"
#include "storage/blob/read.hpp"

namespace didiz::driver::body {

inline constexpr std::size_t kFileChunkBytes = 1'048'576;
inline constexpr std::size_t kFileChunkQueue = 4;

using BodyItem = core::Result<std::string>;

// A blob's ranged read seen as the HTTP layer's file range.
class BlobFileRange final : public core::http::FileRange {
 public:
  explicit BlobFileRange(storage::blob::BlobRead read) : read_(std::move(read)) {}
  int fd() const override { return read_.fd(); }
  std::uint64_t offset() const override { return read_.start(); }
  std::uint64_t length() const override { return read_.length(); }
  core::Result<std::size_t> read_next(std::span<char> buf) override;
  const storage::blob::BlobRead& blob() const { return read_; }

 private:
  storage::blob::BlobRead read_;
};

// Reads `file` into `tx` in chunks of at most 1 MiB, then one error item if
// a read fails, and stops early when the receiver is gone. Blocks: run it on
// the blocking pool only.
void read_file_range_into_channel(core::async::bounded::Sender<BodyItem> tx, std::unique_ptr<core::http::FileRange> file);

// A body streaming `file` (read on `pool`, which must outlive the body).
core::http::Body file_body_stream(core::async::BlockingPool& pool, std::unique_ptr<core::http::FileRange> file);

// `inner` with `action(delivered)` run once `threshold` bytes went out.
core::http::Body counted_body_stream(core::http::Body inner, std::uint64_t threshold,
                                     std::move_only_function<void(std::uint64_t)> action);

// "the request body sent nothing for 30s"
core::Error request_body_stalled(std::chrono::nanoseconds silent);
// "the request body delivered 512 bytes below the sustained throughput floor"
core::Error request_body_too_slow(std::uint64_t bytes);

}  // namespace didiz::driver::body
