#pragma once
// S3Backend: the remote half of the S3 blob backend. Blobs are objects of one
// bucket under "<prefix>/sha256/<digest>" ("sha256/<digest>" without a
// prefix); they are staged on local disk first (the staging store, in
// `blob-staging`) and uploaded only when committed: one PutObject up to
// multipart_threshold bytes, a journalled multipart upload above it.
//
// - Writes: upload_file proves an object that is already there (size and
//   full-object checksum, or a hash of its bytes) instead of failing; with
//   conditional_writes no object is ever replaced. Blobs above 10,000 parts
//   of 5 GiB are refused before any request.
// - Multipart: the upload id of a digest is journalled in
//   `blob-staging/s3-multipart/<digest>` (written create-only) before any
//   part is sent; concurrent commits of one digest share one acquisition;
//   every part is hashed on the blocking pool and that hash is its signed
//   payload hash (and its checksum with checksum_writes).
// - Start-up: sweep_abandoned_multipart_uploads aborts the uploads whose
//   journals a dead process left.
// - Reads: head, stat, ranged reads held to their length, verification, and
//   downloads into local stage files.
//
// Every blob operation answers BlobError with the context backend "s3", its
// operation and the digest; request failures arrive as S3ErrorKind and are
// converted with into_blob_error. File work runs on the blocking pool (the
// staging store's worker permits where the blob store takes them); S3
// requests run on the calling task and take no permit.
//
// Thread-safety: one backend is shared by every copy of the blob backend; all
// methods may run concurrently. Construction touches neither disk nor network.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/watch.hpp"
#include "storage/blob/byte_range.hpp"
#include "storage/blob/error.hpp"
#include "storage/blob/read.hpp"
#include "storage/blob/s3/client.hpp"
#include "storage/blob/s3/read_stream.hpp"
#include "storage/blob/store.hpp"

namespace didiz::storage::blob::s3 {

inline constexpr std::string_view kJournalDir = "s3-multipart";
inline constexpr std::size_t kMaxJournalBytes = 4096;
inline constexpr std::uint64_t kMaxParts = 10'000;
inline constexpr std::uint64_t kMaxPartSize = 5'368'709'120;
inline constexpr std::uint64_t kMaxBlobSize = kMaxParts * kMaxPartSize;
inline constexpr std::size_t kPresenceInFlight = 32;
inline constexpr std::string_view kS3Target = "didiz_storage::blob::s3";
inline constexpr std::string_view kJournalTarget = "didiz_storage::s3_journal";

// The effective part size of a blob: the larger of `part_size` and
// ceil(size / 10,000).
std::uint64_t effective_part_size(std::uint64_t size, std::uint64_t part_size);
// The 32 digest bytes in padded standard base64 (44 characters).
std::string sha256_checksum_base64(std::string_view digest_hex);

// An S3 read: the object's size, the range and the length-checked body.
struct S3BlobRead {
  std::string digest;
  std::uint64_t total_size = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::unique_ptr<BlobReadStream> body;
};

class S3Backend : public std::enable_shared_from_this<S3Backend> {
 public:
  // `data_dir` holds the staging root `blob-staging`.
  static std::shared_ptr<S3Backend> create(S3Settings settings, const std::filesystem::path& data_dir,
                                           std::shared_ptr<core::async::BlockingPool> pool,
                                           S3ClientOptions options = {});

  const S3Settings& settings() const { return client_->settings(); }
  S3Client& client() const { return *client_; }
  // The local staging store: `blob-staging` with its own worker permits and
  // stage path registry.
  const std::shared_ptr<FileBlobStore>& staging() const { return staging_; }

  std::string object_key(std::string_view digest) const;
  // The listing prefix: the key of a digest without the digest.
  std::string key_prefix() const;
  std::filesystem::path journal_dir() const;
  std::filesystem::path multipart_journal_path(std::string_view digest) const;
  // "s3/v1:<region>:<bucket>:<prefix>".
  std::string identity() const;

  // ---- reads ----
  boost::asio::awaitable<BlobStatus> probe_bucket();
  // Present with the size, absent, or a detail without context.
  boost::asio::awaitable<BlobResult<std::optional<BlobStat>>> head_blob(std::string digest);
  // head_blob with the context s3/head/digest.
  boost::asio::awaitable<BlobResult<std::optional<BlobStat>>> stat_blob(std::string digest);
  boost::asio::awaitable<BlobResult<S3BlobRead>> read_range(std::string digest, ByteRangeRequest request);
  boost::asio::awaitable<BlobResult<bool>> verify_blob(std::string digest);
  boost::asio::awaitable<BlobResult<DownloadedStage>> download_to_stage(std::string digest);
  boost::asio::awaitable<BlobResult<BlobListPage>> list_page(std::optional<std::string> cursor, std::size_t limit);
  // The stored digests among `digests`, at most 32 HeadObject in flight.
  boost::asio::awaitable<BlobResult<std::unordered_set<std::string>>> present_digests(
      std::unordered_set<std::string> digests);

  // ---- writes ----
  // Uploads the file holding the blob; answers whether the object existed
  // already (and was proved). Failures carry context s3/commit/digest.
  boost::asio::awaitable<BlobResult<bool>> upload_file(std::filesystem::path path, std::string digest,
                                                       std::uint64_t size);
  CommittedBlob committed_blob(std::string digest, std::uint64_t size, bool existed) const;
  // Commits the container-registry upload file `upload_id` as `digest`.
  boost::asio::awaitable<BlobResult<CommittedBlob>> commit_upload_file(std::string upload_id, std::string digest);

  // ---- multipart ----
  boost::asio::awaitable<S3Status> upload_multipart(std::filesystem::path path, std::string key,
                                                    std::string digest, std::uint64_t size, std::uint64_t part_size);
  // Aborts abandoned uploads whose journals no commit of this process holds;
  // answers how many were aborted.
  boost::asio::awaitable<BlobResult<std::uint64_t>> sweep_abandoned_multipart_uploads();

  // Journal operations (file work on the blocking pool).
  boost::asio::awaitable<S3Result<std::optional<std::string>>> read_multipart_journal(std::filesystem::path path);
  boost::asio::awaitable<IoStatus> persist_multipart_journal(std::filesystem::path path, std::string upload_id);
  boost::asio::awaitable<S3Status> remove_multipart_journal(std::filesystem::path path);
  boost::asio::awaitable<S3Status> abort_multipart_upload(std::string key, std::string upload_id,
                                                          std::filesystem::path journal);
  boost::asio::awaitable<S3ErrorKind> abort_failed_multipart(S3ErrorKind failure, std::string key,
                                                             std::string upload_id, std::filesystem::path journal);

  S3Backend(S3Settings settings, std::filesystem::path staging_root, std::shared_ptr<core::async::BlockingPool> pool,
            S3ClientOptions options);

 private:
  using AcquisitionValue = std::optional<std::expected<std::string, S3ErrorKind>>;

  boost::asio::awaitable<S3Status> put_single_object(std::string key, std::filesystem::path path,
                                                     std::string digest);
  boost::asio::awaitable<BlobStatus> verify_existing_object(std::string key, std::string digest,
                                                            std::uint64_t size);
  // An upload id: the journal's, a shared acquisition's, or a new one.
  boost::asio::awaitable<S3Result<std::string>> acquire_upload(std::string key, std::filesystem::path journal);
  // CreateMultipartUpload and its journal.
  boost::asio::awaitable<S3Result<std::string>> open_multipart_upload(std::string key, std::filesystem::path journal);
  static boost::asio::awaitable<void> run_multipart_acquisition(std::shared_ptr<S3Backend> self, std::string key,
                                                                std::filesystem::path journal,
                                                                std::shared_ptr<core::async::watch::Sender<AcquisitionValue>> tx);
  boost::asio::awaitable<S3Result<std::vector<UploadedPart>>> upload_parts(std::filesystem::path path,
                                                                           std::string key, std::string upload_id,
                                                                           std::uint64_t size,
                                                                           std::uint64_t part_size);
  template <class T, class F>
  boost::asio::awaitable<std::expected<T, IoError>> blocking(F job);

  std::shared_ptr<S3Client> client_;
  std::shared_ptr<FileBlobStore> staging_;
  std::shared_ptr<core::async::BlockingPool> pool_;
  core::async::AsyncMutex acquisitions_lock_{"multipart acquisitions"};
  std::unordered_map<std::string, core::async::watch::Receiver<AcquisitionValue>> acquisitions_;
};

}  // namespace didiz::storage::blob::s3

// ---- internals shared by the backend's files ----
namespace didiz::storage::blob::s3 {

template <class T, class F>
boost::asio::awaitable<std::expected<T, IoError>> S3Backend::blocking(F job) {
  auto handle = pool_->spawn(std::move(job));
  auto outcome = co_await handle.join();
  if (!outcome) co_return std::unexpected(IoError::custom(IoErrorKind::Other, "background task failed"));
  co_return std::move(*outcome);
}

}  // namespace didiz::storage::blob::s3
