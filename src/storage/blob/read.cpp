#include "storage/blob/read.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace didiz::storage::blob {

BlobResult<std::size_t> BlobRead::read_next(std::span<char> buf) {
  if (stream_) {
    return blob_fail(BlobError::unsupported(kBlockingAccessOnS3).with_context(kS3Backend, BlobOperation::Open, digest_));
  }
  if (position_ >= end_ || buf.empty()) return 0;
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end_ - position_));
  auto n = fs::pread_some(file_.get(), buf.first(want), position_);
  if (!n) {
    return blob_fail(
        BlobError::io(std::move(n.error())).with_context(kFilesystemBackend, BlobOperation::Open, digest_));
  }
  if (*n == 0) {
    return blob_fail(BlobError::io(IoError::custom(IoErrorKind::UnexpectedEof,
                                                   fmt::format("blob stream declared {} bytes but yielded {}", length(),
                                                               position_ - start_)))
                         .with_context(kFilesystemBackend, BlobOperation::Open, digest_));
  }
  position_ += *n;
  return *n;
}

BlobResult<std::string> BlobRead::read_rest() {
  std::string out(end_ - position_, '\0');
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto n = read_next(std::span<char>(out.data() + filled, out.size() - filled));
    if (!n) return blob_fail(std::move(n.error()));
    filled += *n;
  }
  return out;
}

const std::filesystem::path& LocalBlobFile::path() const {
  if (const auto* lease = std::get_if<BlobLease>(&v_)) return lease->path();
  return std::get<DownloadedStage>(v_).path.path();
}

}  // namespace didiz::storage::blob
