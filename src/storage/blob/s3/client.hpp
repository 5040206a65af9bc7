#pragma once
// S3Client: the request layer of the S3 backend. It owns the validated
// settings and one lazily built service (the HTTP engine and the credentials
// provider), and offers one wrapper per S3 request the blob store sends. Each
// wrapper answers a typed result or an S3ErrorKind.
//
// Every request is signed (SigV4) with credentials resolved at first signing,
// sent over the shared HTTP engine (no redirects, no environment proxies,
// certificates always checked) and retried: at most max_retries + 1 attempts
// (saturating), randomised exponential backoff from 1 s up to 20 s, on
// transport failures, 5xx and throttling answers only; a precondition failure
// or a conditional-write conflict is never retried here. The operation
// timeout and the attempt timeout (both the request timeout) end at the
// response head; a GetObject body is bounded only by a per-chunk timer, so a
// long download keeps going as long as bytes keep arriving. Request bodies
// stream from a file range that every attempt reads from its start.
//
// Answers: the error code comes from the Error document, or from the status
// when there is no body (a HEAD 404 is NotFound); a 200 answer of
// CompleteMultipartUpload that holds an Error document is that error. XML is
// read bounded and without DTDs (xml.hpp).
//
// Thread-safety: S3Client is shared by every copy of the backend; all
// methods may run concurrently. The service is built once (a single gate);
// a build abandoned by a cancelled caller leaves the cell empty.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/async/semaphore.hpp"
#include "net/http_engine.hpp"
#include "storage/blob/s3/credentials.hpp"
#include "storage/blob/s3/error_kind.hpp"

namespace didiz::storage::blob::s3 {

// The validated `[blob]` S3 section.
using S3Settings = config::resolve::S3Config;

// What the configuration does not choose: where credentials are read from and
// the backoff bounds (tests shorten them).
struct S3ClientOptions {
  Environment environment = process_environment();
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{20000};
};

struct S3ObjectHead {
  std::optional<std::string> etag;
  std::optional<std::string> checksum_sha256;  // only for a FULL_OBJECT checksum
  std::uint64_t size = 0;
};

// The body of a GetObject answer: frames as they arrive, each awaited under
// the request timeout.
class S3BodyStream {
 public:
  S3BodyStream() = default;  // an empty body
  S3BodyStream(net::HttpResponse response, std::chrono::milliseconds chunk_timeout);
  S3BodyStream(S3BodyStream&&) noexcept;
  S3BodyStream& operator=(S3BodyStream&&) noexcept;
  ~S3BodyStream();

  // The next chunk, nothing at the end, or one failure (then the end): "deadline
  // has elapsed" when no chunk came within the timeout, the transport's text
  // when the body broke off.
  boost::asio::awaitable<std::optional<std::expected<std::string, S3ErrorKind>>> next();

 private:
  std::unique_ptr<net::HttpResponse> response_;
  std::chrono::milliseconds chunk_timeout_{0};
  bool done_ = true;
};

// The lowercase hex SHA-256 of everything `body` yields, or its failure.
boost::asio::awaitable<std::expected<std::string, S3ErrorKind>> sha256_of_body(S3BodyStream& body);

struct GetObjectAnswer {
  S3BodyStream body;
  std::uint64_t total = 0;  // the object's size (Content-Range total, or Content-Length)
};

struct UploadedPart {
  std::int32_t part_number = 0;
  std::string e_tag;
  std::optional<std::string> checksum_sha256;
};

struct S3ListPage {
  std::vector<std::string> keys;
  std::optional<std::string> next_token;
};

template <class T>
using S3Result = std::expected<T, S3ErrorKind>;
using S3Status = std::expected<void, S3ErrorKind>;

class S3Client {
 public:
  S3Client(S3Settings settings, S3ClientOptions options = {});
  ~S3Client();

  const S3Settings& settings() const { return settings_; }

  // The service every request uses, built on first use on the caller's
  // executor. Never fails.
  struct Service;
  boost::asio::awaitable<std::shared_ptr<Service>> client();
  // Number of times the service was built (tests: at most one).
  std::size_t builds() const { return builds_.load(); }

  boost::asio::awaitable<S3Status> probe_bucket();
  boost::asio::awaitable<S3Result<std::optional<S3ObjectHead>>> head_object(std::string key);
  // `range` is [start, end); start >= end answers an empty body and total 0
  // without a request.
  boost::asio::awaitable<S3Result<GetObjectAnswer>> get_object(
      std::string key, std::optional<std::pair<std::uint64_t, std::uint64_t>> range, std::optional<std::string> if_match);
  // The whole file; the payload is signed with the blob's digest.
  boost::asio::awaitable<S3Status> put_object(std::string key, std::filesystem::path file, std::string digest_hex);
  boost::asio::awaitable<S3Result<std::string>> create_multipart_upload(std::string key);
  // `sha256_hex` is the part's hash, computed by the caller before sending.
  boost::asio::awaitable<S3Result<UploadedPart>> upload_part(std::string key, std::string upload_id,
                                                             std::int32_t part_number, std::filesystem::path file,
                                                             std::uint64_t offset, std::uint64_t length,
                                                             std::string sha256_hex);
  boost::asio::awaitable<S3Status> complete_multipart_upload(std::string key, std::string upload_id,
                                                             std::vector<UploadedPart> parts);
  boost::asio::awaitable<S3Status> abort_multipart_upload(std::string key, std::string upload_id);
  // One ListObjectsV2 page; the answer is checked (token progress, count, keys).
  boost::asio::awaitable<S3Result<S3ListPage>> list_objects(std::string prefix, std::optional<std::string> token,
                                                            std::int32_t page_size);

  struct Call;
  struct Answer;

 private:
  boost::asio::awaitable<S3Result<Answer>> send(Call call);

  S3Settings settings_;
  S3ClientOptions options_;
  core::async::AsyncMutex gate_{"s3 client"};
  std::atomic<bool> built_{false};
  std::shared_ptr<Service> service_;
  std::atomic<std::size_t> builds_{0};
};

// The Other kind of a failure that produced no service answer.
S3ErrorKind transport_failure(const net::NetError& e);
// The code of an error answer without a document: from the status.
std::string code_from_status(int status);
// Whether an error code or status is worth another attempt.
bool is_transient(int status, std::string_view code);

}  // namespace didiz::storage::blob::s3
