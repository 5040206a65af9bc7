#include "storage/blob/s3/backend.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/this_coro.hpp>

#include "core/invariant.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"
#include "core/try.hpp"
#include "storage/blob/s3/completion_set.hpp"
#include "storage/blob/temp_path.hpp"

namespace didiz::storage::blob::s3 {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kStagingDir = "blob-staging";
constexpr std::size_t kDownloadBatch = 1'048'576;

bool is_digest_name(std::string_view s) { return s.size() == 64 && core::text::is_lowercase_hex(s); }

BlobError in_context(BlobError e, BlobOperation op, std::string_view digest) {
  return std::move(e).with_context(kS3Backend, op, digest);
}

}  // namespace

std::uint64_t effective_part_size(std::uint64_t size, std::uint64_t part_size) {
  std::uint64_t q = size / kMaxParts + (size % kMaxParts != 0 ? 1 : 0);
  return std::max(part_size, q);
}

std::string sha256_checksum_base64(std::string_view digest_hex) {
  auto raw = core::text::hex_decode(digest_hex);
  if (!raw || raw->size() != 32) {
    core::invariant_failed("digest contains validated lowercase hex");
  }
  return core::text::base64_standard_encode(*raw);
}

std::shared_ptr<S3Backend> S3Backend::create(S3Settings settings, const std::filesystem::path& data_dir,
                                             std::shared_ptr<core::async::BlockingPool> pool,
                                             S3ClientOptions options) {
  return std::make_shared<S3Backend>(std::move(settings), data_dir / kStagingDir, std::move(pool),
                                     std::move(options));
}

S3Backend::S3Backend(S3Settings settings, std::filesystem::path staging_root,
                     std::shared_ptr<core::async::BlockingPool> pool, S3ClientOptions options)
    : client_(std::make_shared<S3Client>(std::move(settings), std::move(options))),
      staging_(std::make_shared<FileBlobStore>(std::move(staging_root))),
      pool_(std::move(pool)) {}

std::string S3Backend::key_prefix() const {
  const auto& p = settings().prefix;
  return p.empty() ? std::string("sha256/") : p + "/sha256/";
}

std::string S3Backend::object_key(std::string_view digest) const { return key_prefix() + std::string(digest); }

std::filesystem::path S3Backend::journal_dir() const { return staging_->root() / kJournalDir; }

std::filesystem::path S3Backend::multipart_journal_path(std::string_view digest) const {
  return journal_dir() / std::string(digest);
}

std::string S3Backend::identity() const {
  return "s3/v1:" + settings().region + ":" + settings().bucket + ":" + settings().prefix;
}

// ---- reads ----

asio::awaitable<BlobStatus> S3Backend::probe_bucket() {
  auto probed = co_await client_->probe_bucket();
  if (!probed) {
    co_return blob_fail(probed.error().into_blob_error(std::nullopt).with_context(kS3Backend, BlobOperation::Health));
  }
  co_return BlobStatus{};
}

asio::awaitable<BlobResult<std::optional<BlobStat>>> S3Backend::head_blob(std::string digest) {
  auto head = co_await client_->head_object(object_key(digest));
  if (!head) co_return blob_fail(head.error().into_blob_error(digest));
  if (!*head) co_return std::optional<BlobStat>();
  co_return std::optional<BlobStat>(BlobStat{(*head)->size, std::nullopt});
}

asio::awaitable<BlobResult<std::optional<BlobStat>>> S3Backend::stat_blob(std::string digest) {
  auto st = co_await head_blob(digest);
  if (!st) co_return blob_fail(in_context(std::move(st.error()), BlobOperation::Head, digest));
  co_return st;
}

asio::awaitable<BlobResult<S3BlobRead>> S3Backend::read_range(std::string digest, ByteRangeRequest request) {
  auto fail = [&](BlobError e) { return blob_fail(in_context(std::move(e), BlobOperation::Open, digest)); };
  const std::string key = object_key(digest);
  std::uint64_t size = 0, start = 0, end = 0;
  S3BodyStream body;
  if (request.kind == ByteRangeRequest::Kind::NotUnderstood) {
    auto got = co_await client_->get_object(key, std::nullopt, std::nullopt);
    if (!got) co_return fail(got.error().into_blob_error(digest));
    size = end = got->total;
    body = std::move(got->body);
  } else {
    auto head = co_await client_->head_object(key);
    if (!head) co_return fail(head.error().into_blob_error(digest));
    if (!*head) co_return fail(BlobError::not_found(digest));
    size = (*head)->size;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    if (request.is_satisfiable()) {
      start = request.start;
      end = request.end;
      if (start > end || end > size) co_return fail(BlobError::invalid_range(start, end, size));
      range.emplace(start, end);
    } else {
      end = size;
    }
    if (!range || start < end) {
      if (!(*head)->etag) co_return fail(S3ErrorKind::invalid_response("ETag").into_blob_error(digest));
      auto got = co_await client_->get_object(key, range, (*head)->etag);
      if (!got) co_return fail(got.error().into_blob_error(digest));
      if (got->total != size) {
        co_return fail(S3ErrorKind::invalid_response("content range total").into_blob_error(digest));
      }
      body = std::move(got->body);
    }
  }
  S3BlobRead read;
  read.digest = digest;
  read.total_size = size;
  read.start = start;
  read.end = end;
  read.body = std::make_unique<BlobReadStream>(std::move(body), end - start, digest);
  co_return read;
}

asio::awaitable<BlobResult<bool>> S3Backend::verify_blob(std::string digest) {
  auto fail = [&](BlobError e) { return blob_fail(in_context(std::move(e), BlobOperation::Verify, digest)); };
  auto got = co_await client_->get_object(object_key(digest), std::nullopt, std::nullopt);
  if (!got) co_return fail(got.error().into_blob_error(digest));
  auto actual = co_await sha256_of_body(got->body);
  if (!actual) co_return fail(actual.error().into_blob_error(std::nullopt));
  co_return *actual == digest;
}

asio::awaitable<BlobResult<DownloadedStage>> S3Backend::download_to_stage(std::string digest) {
  auto fail = [&](BlobError e) { return blob_fail(in_context(std::move(e), BlobOperation::Materialize, digest)); };
  auto got = co_await client_->get_object(object_key(digest), std::nullopt, std::nullopt);
  if (!got) co_return fail(got.error().into_blob_error(digest));
  auto staging = staging_;
  struct Created {
    std::shared_ptr<fs::UniqueFd> fd;
    DownloadedStage stage;
  };
  auto create_job = [staging]() -> IoResult<Created> {
    DIDIZ_TRY_VOID(fs::create_directories(staging->root()));
    auto file = DIDIZ_TRY(create_unique_temp_file(staging->root(), kStagePrefix, kRandomNameLength, ""));
    Created c;
    c.stage.registration = staging->registry()->register_path(file.path.path());
    c.stage.path = std::move(file.path);
    c.fd = std::make_shared<fs::UniqueFd>(std::move(file.fd));
    return c;
  };
  auto created = co_await blocking<Created>(std::move(create_job));
  if (!created) co_return fail(BlobError::io(std::move(created.error())));
  // From here on, leaving early drops the stage: its guard deletes the file.
  auto fd = created->fd;
  std::string batch;
  auto write_batch = [this, fd](std::string bytes) -> asio::awaitable<IoResult<std::monostate>> {
    auto job = [fd, bytes = std::move(bytes)]() -> IoResult<std::monostate> {
      DIDIZ_TRY_VOID(fs::write_all(fd->get(), bytes));
      return std::monostate{};
    };
    co_return co_await blocking<std::monostate>(std::move(job));
  };
  for (;;) {
    auto item = co_await got->body.next();
    if (!item) break;
    if (!*item) co_return fail(item->error().into_blob_error(std::nullopt));
    batch += **item;
    if (batch.size() >= kDownloadBatch) {
      auto written = co_await write_batch(std::exchange(batch, std::string()));
      if (!written) co_return fail(BlobError::io(std::move(written.error())));
    }
  }
  if (!batch.empty()) {
    auto written = co_await write_batch(std::move(batch));
    if (!written) co_return fail(BlobError::io(std::move(written.error())));
  }
  auto close_job = [fd]() -> IoResult<std::monostate> {
    fd->reset();
    return std::monostate{};
  };
  auto closed = co_await blocking<std::monostate>(std::move(close_job));
  if (!closed) co_return fail(BlobError::io(std::move(closed.error())));
  co_return std::move(created->stage);
}

asio::awaitable<BlobResult<BlobListPage>> S3Backend::list_page(std::optional<std::string> cursor, std::size_t limit) {
  const std::string prefix = key_prefix();
  auto size = static_cast<std::int32_t>(std::min<std::size_t>(limit, static_cast<std::size_t>(INT32_MAX)));
  auto page = co_await client_->list_objects(prefix, std::move(cursor), size);
  if (!page) {
    co_return blob_fail(page.error().into_blob_error(std::nullopt).with_context(kS3Backend, BlobOperation::List));
  }
  BlobListPage out;
  for (auto& key : page->keys) {
    std::string_view k(key);
    if (k.size() == prefix.size() + 64 && k.starts_with(prefix) && is_digest_name(k.substr(prefix.size()))) {
      out.digests.emplace_back(k.substr(prefix.size()));
    }
  }
  out.next_cursor = std::move(page->next_token);
  co_return out;
}

namespace {
asio::awaitable<BlobResult<std::optional<BlobStat>>> head_task(std::shared_ptr<S3Backend> self, std::string digest) {
  co_return co_await self->head_blob(std::move(digest));
}
}  // namespace

asio::awaitable<BlobResult<std::unordered_set<std::string>>> S3Backend::present_digests(
    std::unordered_set<std::string> digests) {
  std::unordered_set<std::string> present;
  if (digests.empty()) co_return present;
  std::vector<std::string> order(digests.begin(), digests.end());
  CompletionSet<BlobResult<std::optional<BlobStat>>> set(co_await asio::this_coro::executor);
  std::size_t next = 0;
  auto self = shared_from_this();
  while (next < order.size() && set.running() < kPresenceInFlight) {
    set.start(next, head_task(self, order[next]));
    ++next;
  }
  while (set.running() > 0) {
    auto [id, result] = co_await set.next();
    if (!result) co_return blob_fail(in_context(std::move(result.error()), BlobOperation::Head, order[id]));
    if (*result) present.insert(order[id]);
    if (next < order.size()) {
      set.start(next, head_task(self, order[next]));
      ++next;
    }
  }
  co_return present;
}

}  // namespace didiz::storage::blob::s3
