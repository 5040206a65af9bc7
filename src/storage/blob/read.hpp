#pragma once
// Results of reading stored blobs: the ranged read the HTTP layers turn into a
// response body, and a local file of a blob for readers that need a path.
//
// A filesystem BlobRead holds the open blob file and the half-open range to
// send; nothing is read when it is made. The HTTP layer can hand fd(), offset
// start and length end - start, to sendfile(2), or pull the bytes with read_next().
// The file was measured when it was opened; should it hold fewer bytes than the
// range when read, read_next() fails instead of ending the body early as if it
// were complete.
//
// Thread-safety: owned by one holder; read_next() blocks (call it off the I/O
// threads).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "storage/blob/error.hpp"
#include "storage/blob/file_ops.hpp"
#include "storage/blob/lease.hpp"
#include "storage/blob/stage.hpp"

namespace didiz::storage::blob {

namespace s3 {
class BlobReadStream;  // the length-checked body of an S3 read (s3/read_stream.hpp)
}

class BlobRead {
 public:
  BlobRead(std::string digest, std::uint64_t total_size, std::optional<std::chrono::system_clock::time_point> validator,
           std::uint64_t start, std::uint64_t end, fs::UniqueFd file)
      : digest_(std::move(digest)),
        total_size_(total_size),
        validator_(validator),
        start_(start),
        end_(end),
        position_(start),
        file_(std::move(file)) {}
  // An S3 read: no file; the bytes arrive through stream().
  BlobRead(std::string digest, std::uint64_t total_size, std::uint64_t start, std::uint64_t end,
           std::shared_ptr<s3::BlobReadStream> stream)
      : digest_(std::move(digest)),
        total_size_(total_size),
        start_(start),
        end_(end),
        position_(start),
        stream_(std::move(stream)) {}

  const std::string& digest() const { return digest_; }
  std::uint64_t total_size() const { return total_size_; }
  // The file's last write time (filesystem); a weak validator for caching.
  const std::optional<std::chrono::system_clock::time_point>& validator() const { return validator_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  std::uint64_t length() const { return end_ - start_; }
  std::string_view backend() const { return stream_ ? kS3Backend : kFilesystemBackend; }
  // The open blob file, for sendfile(2) from start() for length() bytes (-1
  // on S3).
  int fd() const { return file_.get(); }
  // The body of an S3 read (null on the filesystem); read it with next().
  const std::shared_ptr<s3::BlobReadStream>& stream() const { return stream_; }

  // The next bytes of the range into `buf`; 0 once the range is complete. A
  // file that ends before the range does fails with Io of kind UnexpectedEof,
  // context open and the digest.
  BlobResult<std::size_t> read_next(std::span<char> buf);
  // The rest of the range in one buffer, with read_next()'s failures.
  BlobResult<std::string> read_rest();

 private:
  std::string digest_;
  std::uint64_t total_size_;
  std::optional<std::chrono::system_clock::time_point> validator_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::uint64_t position_;
  fs::UniqueFd file_;
  std::shared_ptr<s3::BlobReadStream> stream_;
};

// A stage file holding a downloaded object (S3); deleted when dropped.
struct DownloadedStage {
  StagePathGuard registration;
  TempPath path;
};

// A stable local file of a stored blob: a lease (filesystem) or a downloaded
// stage (S3). Drop it when done reading.
class LocalBlobFile {
 public:
  explicit LocalBlobFile(BlobLease lease) : v_(std::move(lease)) {}
  explicit LocalBlobFile(DownloadedStage stage) : v_(std::move(stage)) {}
  const std::filesystem::path& path() const;

 private:
  std::variant<BlobLease, DownloadedStage> v_;
};

}  // namespace didiz::storage::blob
