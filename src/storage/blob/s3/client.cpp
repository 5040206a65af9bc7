#include "storage/blob/s3/client.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <ctime>
#include <random>

#include "core/crypto/hasher.hpp"
#include "core/text/ascii_case.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"
#include "log/log.hpp"
#include "net/body_source.hpp"
#include "storage/blob/byte_range.hpp"
#include "storage/blob/s3/sigv4.hpp"
#include "storage/blob/s3/xml.hpp"

namespace didiz::storage::blob::s3 {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

struct S3Client::Service {
  std::shared_ptr<net::HttpEngine> engine;
  std::shared_ptr<CredentialsProvider> credentials;
  std::string scheme_host;  // "http://host:port" of the endpoint
  std::string host;         // the Host header value
  std::string base_path;    // the endpoint's path, ending with '/'
};

struct S3Client::Call {
  std::string method = "GET";
  std::optional<std::string> key;  // absent: a request on the bucket
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // signed
  std::shared_ptr<net::BodySource> body;
  std::string payload_sha256 = std::string(kEmptyPayloadSha256);
  bool stream = false;  // keep the body unread (GetObject)
  // A deadline over all attempts, up to the head (GetObject's own).
  std::optional<net::Clock::time_point> deadline;
  bool error_in_ok = false;  // a 200 answer may hold an Error document
};

struct S3Client::Answer {
  int status = 0;
  std::vector<net::Header> headers;
  std::string body;
  std::optional<net::HttpResponse> response;  // when streaming

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers) {
      if (core::text::ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
  }
};

namespace {

constexpr std::size_t kAnswerLimit = kMaxXmlBytes;
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";

// Service errors the S3 API models by name; other codes are "unhandled".
constexpr std::array<std::string_view, 14> kModeledErrors = {
    "NoSuchBucket",         "NoSuchKey",           "NoSuchUpload",          "NotFound",
    "InvalidObjectState",   "BucketAlreadyExists", "BucketAlreadyOwnedByYou", "ObjectAlreadyInActiveTierError",
    "ObjectNotInActiveTierError", "InvalidRequest", "InvalidWriteOffset", "TooManyParts",
    "EncryptionTypeMismatch", "IdempotencyParameterMismatch"};

std::string service_error_text(std::string_view code, std::string_view message) {
  for (auto m : kModeledErrors) {
    if (m == code) return message.empty() ? std::string(code) : std::string(code) + ": " + std::string(message);
  }
  return "unhandled error (" + std::string(code) + ")";
}

S3ErrorKind service_error(std::string_view code, std::string_view message) {
  return classify_s3_error_code(code, service_error_text(code, message));
}

std::chrono::milliseconds backoff(const S3ClientOptions& o, std::uint32_t failures) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto cap = o.initial_backoff;
  for (std::uint32_t i = 1; i < failures && cap < o.max_backoff; ++i) cap *= 2;
  if (cap > o.max_backoff) cap = o.max_backoff;
  std::uniform_real_distribution<double> jitter(0.5, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(cap.count()) * jitter(rng)));
}

asio::awaitable<std::expected<net::HttpResponse, net::NetError>> send_once(net::HttpEngine& engine,
                                                                          net::HttpRequest request) {
  co_return co_await engine.send(std::move(request));
}

asio::awaitable<void> sleep_until(net::Clock::time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(at);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::expected<std::string, net::NetError>> collect_body(net::HttpResponse& r, std::size_t limit) {
  co_return co_await r.collect(limit);
}

std::optional<net::Clock::time_point> deadline_after(std::chrono::seconds timeout) {
  auto now = net::Clock::now();
  if (timeout > std::chrono::duration_cast<std::chrono::seconds>(net::Clock::time_point::max() - now)) {
    return std::nullopt;
  }
  return now + timeout;
}

// A wait of `s`, in the milliseconds the timers take; a timeout too large for
// them (the settings set no upper bound) waits 30 years, in practice forever.
std::chrono::milliseconds bounded_ms(std::chrono::seconds s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::min(s, std::chrono::seconds(946'080'000)));
}

std::uint32_t attempt_limit(std::uint32_t retries) { return retries == UINT32_MAX ? UINT32_MAX : retries + 1; }

bool parse_decimal_u64(std::string_view text, std::uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

S3ErrorKind transport_failure(const net::NetError& e) {
  if (e.is_timeout()) return S3ErrorKind::other(std::string(kDeadlineElapsed));
  return S3ErrorKind::other("unhandled error");
}

std::string code_from_status(int status) {
  switch (status) {
    case 304: return "NotModified";
    case 400: return "BadRequest";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 409: return "Conflict";
    case 412: return "PreconditionFailed";
    case 416: return "InvalidRange";
    case 503: return "ServiceUnavailable";
    default: return std::to_string(status);
  }
}

bool is_transient(int status, std::string_view code) {
  if (status == 500 || status == 502 || status == 503 || status == 504 || status == 429) return true;
  static constexpr std::array<std::string_view, 9> kTransient = {
      "InternalError", "SlowDown", "RequestTimeout", "Throttling", "ThrottlingException",
      "RequestThrottled", "ServiceUnavailable", "TooManyRequestsException", "RequestTimeoutException"};
  for (auto c : kTransient) {
    if (c == code) return true;
  }
  return false;
}

// ---- body stream ----

S3BodyStream::S3BodyStream(net::HttpResponse response, std::chrono::milliseconds chunk_timeout)
    : response_(std::make_unique<net::HttpResponse>(std::move(response))), chunk_timeout_(chunk_timeout),
      done_(false) {}
S3BodyStream::S3BodyStream(S3BodyStream&&) noexcept = default;
S3BodyStream& S3BodyStream::operator=(S3BodyStream&&) noexcept = default;
S3BodyStream::~S3BodyStream() = default;

namespace {
asio::awaitable<std::expected<std::optional<std::string>, net::NetError>> next_frame_of(net::HttpResponse* r) {
  co_return co_await r->next_frame();
}
}  // namespace

asio::awaitable<std::optional<std::expected<std::string, S3ErrorKind>>> S3BodyStream::next() {
  using Item = std::optional<std::expected<std::string, S3ErrorKind>>;
  if (done_ || !response_) co_return Item{};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(chunk_timeout_);
  auto got = co_await (next_frame_of(response_.get()) || timer.async_wait(asio::use_awaitable));
  if (got.index() == 1) {
    done_ = true;
    response_.reset();
    co_return Item(std::unexpected(S3ErrorKind::other(std::string(kDeadlineElapsed))));
  }
  auto frame = std::move(std::get<0>(got));
  if (!frame) {
    done_ = true;
    response_.reset();
    auto kind = frame.error().is_timeout() ? S3ErrorKind::other(std::string(kDeadlineElapsed))
                                           : S3ErrorKind::other(frame.error().message());
    co_return Item(std::unexpected(std::move(kind)));
  }
  if (!*frame) {
    done_ = true;
    response_.reset();
    co_return Item{};
  }
  co_return Item(std::move(**frame));
}

asio::awaitable<std::expected<std::string, S3ErrorKind>> sha256_of_body(S3BodyStream& body) {
  core::crypto::Hasher hasher(core::crypto::HashAlgorithm::kSha256);
  for (;;) {
    auto item = co_await body.next();
    if (!item) break;
    if (!*item) co_return std::unexpected(std::move(item->error()));
    hasher.update(**item);
  }
  co_return hasher.finish_hex();
}

// ---- client ----

S3Client::S3Client(S3Settings settings, S3ClientOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {}

S3Client::~S3Client() = default;

asio::awaitable<std::shared_ptr<S3Client::Service>> S3Client::client() {
  if (built_.load(std::memory_order_acquire)) co_return service_;
  auto permit = co_await gate_.lock();
  if (built_.load(std::memory_order_acquire)) co_return service_;
  auto executor = co_await asio::this_coro::executor;
  auto service = std::make_shared<Service>();
  net::EngineOptions eo;
  eo.user_agent = "didiz";
  service->engine = net::HttpEngine::create(executor, eo);
  service->credentials = std::make_shared<CredentialsProvider>(options_.environment, service->engine);
  // The endpoint was validated with the settings.
  auto url = core::url::Url::parse(settings_.endpoint);
  service->scheme_host = url->scheme() + "://";
  service->host = std::string(url->host_str());
  if (url->port()) service->host += ":" + std::to_string(*url->port());
  service->base_path = url->path();
  if (service->base_path.empty() || service->base_path.back() != '/') service->base_path += '/';
  service_ = std::move(service);
  builds_.fetch_add(1);
  built_.store(true, std::memory_order_release);
  co_return service_;
}

asio::awaitable<S3Result<S3Client::Answer>> S3Client::send(Call call) {
  auto service = co_await client();
  const auto timeout = std::chrono::duration_cast<std::chrono::seconds>(settings_.request_timeout);
  auto op_deadline = deadline_after(timeout).value_or(net::Clock::time_point::max());
  if (call.deadline) op_deadline = std::min(op_deadline, *call.deadline);
  const std::uint32_t attempts = attempt_limit(settings_.max_retries);

  // The host and path of the request.
  std::string host = settings_.path_style ? service->host : settings_.bucket + "." + service->host;
  std::string path = service->base_path;
  if (settings_.path_style) path += uri_encode(settings_.bucket, true) + "/";
  if (call.key) path += encode_key_path(*call.key).substr(1);
  std::string url = service->scheme_host + host + path;
  std::string query = canonical_query(call.query);
  if (!query.empty()) url += "?" + query;

  std::optional<S3ErrorKind> last;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto creds = co_await service->credentials->get();
    if (!creds) {
      // The reason names the sources tried, never a value read from them.
      DIDIZ_WARN("didiz_storage::blob::s3", "no s3 credentials for a request", {"error", creds.error().message()});
      co_return std::unexpected(S3ErrorKind::other("unhandled error").with_cause(creds.error()));
    }
    std::string amz_date = amz_date_of(static_cast<long long>(std::time(nullptr)));
    SigningRequest sr{call.method, path, call.query, {}, call.payload_sha256};
    sr.headers = call.headers;
    sr.headers.emplace_back("host", host);
    sr.headers.emplace_back("x-amz-date", amz_date);
    sr.headers.emplace_back("x-amz-content-sha256", call.payload_sha256);
    if (!creds->session_token.empty()) sr.headers.emplace_back("x-amz-security-token", creds->session_token);
    auto sig = sign_request(sr, SigningKeyMaterial{creds->access_key_id, creds->secret_access_key},
                            settings_.region, amz_date);

    net::HttpRequest request;
    request.method = call.method;
    request.url = url;
    for (const auto& [n, v] : sr.headers) {
      if (n == "host") continue;  // libcurl writes the same Host from the URL
      request.headers.push_back(net::Header{n, v, n == "x-amz-security-token"});
    }
    request.headers.push_back(net::Header{"Authorization", sig.authorization, true});
    request.body = call.body;
    request.limits.idle = bounded_ms(timeout);
    request.limits.deadline.reset();  // the head deadline is ours; a body runs on its chunk timer
    request.options.version = net::HttpVersion::kHttp1Only;

    auto attempt_end = std::min(op_deadline, deadline_after(timeout).value_or(net::Clock::time_point::max()));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(attempt_end);
    auto raced = co_await (send_once(*service->engine, std::move(request)) || timer.async_wait(asio::use_awaitable));

    bool retryable = false;
    if (raced.index() == 1) {
      last = S3ErrorKind::other(std::string(kDeadlineElapsed));
      retryable = true;
    } else if (auto& sent = std::get<0>(raced); !sent) {
      last = transport_failure(sent.error()).with_cause(sent.error().to_error());
      auto k = sent.error().kind();
      retryable = k == net::NetErrorKind::kConnect || k == net::NetErrorKind::kTimeout ||
                  k == net::NetErrorKind::kBodyRead || k == net::NetErrorKind::kOther;
    } else {
      net::HttpResponse response = std::move(*sent);
      Answer answer;
      answer.status = response.status();
      answer.headers = response.headers();
      const bool ok = answer.status >= 200 && answer.status < 300;
      if (ok && call.stream) {
        answer.response.emplace(std::move(response));
        co_return std::move(answer);
      }
      std::optional<std::string> body;
      if (call.method != "HEAD") {
        timer.expires_at(attempt_end);
        auto read = co_await (collect_body(response, ok ? kAnswerLimit : kErrorBodyLimit) ||
                              timer.async_wait(asio::use_awaitable));
        if (read.index() == 1) {
          last = S3ErrorKind::other(std::string(kDeadlineElapsed));
          retryable = true;
        } else if (auto& b = std::get<0>(read); !b) {
          last = transport_failure(b.error()).with_cause(b.error().to_error());
          retryable = true;
        } else {
          body = std::move(*b);
        }
      } else {
        body = std::string();
      }
      if (body) {
        std::optional<S3ErrorDocument> doc;
        if (!ok || call.error_in_ok) doc = parse_error_document(*body);
        if (ok && !doc) {
          answer.body = std::move(*body);
          co_return std::move(answer);
        }
        std::string code = doc ? doc->code : code_from_status(answer.status);
        last = service_error(code, doc ? doc->message : std::string());
        retryable = is_transient(ok ? 0 : answer.status, code);
      }
    }
    if (!retryable || attempt >= attempts) co_return std::unexpected(std::move(*last));
    auto wake = net::Clock::now() + backoff(options_, attempt);
    if (wake >= op_deadline) co_return std::unexpected(std::move(*last));
    co_await sleep_until(wake);
  }
}

asio::awaitable<S3Status> S3Client::probe_bucket() {
  Call call;
  call.query = {{"location", ""}};
  auto sent = co_await send(std::move(call));
  DIDIZ_CO_TRY_VOID(std::move(sent));
  co_return S3Status{};
}

asio::awaitable<S3Result<std::optional<S3ObjectHead>>> S3Client::head_object(std::string key) {
  Call call;
  call.method = "HEAD";
  call.key = std::move(key);
  auto a = co_await send(std::move(call));
  if (!a) {
    if (a.error().tag() == S3ErrorKind::Tag::ObjectNotFound) co_return std::optional<S3ObjectHead>();
    co_return std::unexpected(std::move(a.error()));
  }
  auto length = a->header("Content-Length");
  std::uint64_t size = 0;
  if (!length || length->empty() || !parse_decimal_u64(*length, &size)) {
    co_return std::unexpected(S3ErrorKind::invalid_response("content length"));
  }
  S3ObjectHead head;
  head.size = size;
  head.etag = a->header("ETag");
  auto type = a->header("x-amz-checksum-type");
  if (type && *type == "FULL_OBJECT") head.checksum_sha256 = a->header("x-amz-checksum-sha256");
  co_return std::optional<S3ObjectHead>(std::move(head));
}

asio::awaitable<S3Result<GetObjectAnswer>> S3Client::get_object(
    std::string key, std::optional<std::pair<std::uint64_t, std::uint64_t>> range, std::optional<std::string> if_match) {
  if (range && range->first >= range->second) co_return GetObjectAnswer{};
  auto deadline = deadline_after(std::chrono::duration_cast<std::chrono::seconds>(settings_.request_timeout));
  if (!deadline) co_return std::unexpected(S3ErrorKind::other("request timeout exceeds the supported duration"));
  Call call;
  call.key = std::move(key);
  call.stream = true;
  call.deadline = deadline;
  if (range) {
    call.headers.emplace_back("range",
                              "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->second - 1));
  }
  if (if_match) call.headers.emplace_back("if-match", *if_match);
  auto a = co_await send(std::move(call));
  if (!a) {
    if (if_match && a.error().tag() == S3ErrorKind::Tag::ObjectExists) {
      co_return std::unexpected(S3ErrorKind::of(S3ErrorKind::Tag::ObjectChanged));
    }
    co_return std::unexpected(std::move(a.error()));
  }
  std::optional<std::int64_t> length;
  if (auto cl = a->header("Content-Length")) {
    std::uint64_t v = 0;
    if (parse_decimal_u64(*cl, &v) && v <= static_cast<std::uint64_t>(INT64_MAX)) length = static_cast<std::int64_t>(v);
    else length = -1;
  }
  auto cr = a->header("Content-Range");
  std::optional<RequestedRange> requested;
  if (range) requested = RequestedRange{range->first, range->second};
  std::optional<std::string_view> cr_view;
  if (cr) cr_view = *cr;
  auto total = check_s3_response_length(requested, cr_view, length);
  DIDIZ_CO_TRY_VOID(total);
  const auto chunk_timeout = bounded_ms(std::chrono::duration_cast<std::chrono::seconds>(settings_.request_timeout));
  co_return GetObjectAnswer{S3BodyStream(std::move(*a->response), chunk_timeout), *total};
}

asio::awaitable<S3Status> S3Client::put_object(std::string key, std::filesystem::path file, std::string digest_hex) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) co_return std::unexpected(S3ErrorKind::other("IO error: " + ec.message()));
  auto body = net::file_range_body(file, 0, size);
  if (!body) co_return std::unexpected(S3ErrorKind::other("IO error: " + body.error().message()));
  Call call;
  call.method = "PUT";
  call.key = std::move(key);
  call.body = std::move(*body);
  call.payload_sha256 = digest_hex;
  if (settings_.checksum_writes) {
    auto raw = core::text::hex_decode(digest_hex);
    call.headers.emplace_back("x-amz-checksum-sha256", core::text::base64_standard_encode(*raw));
  }
  if (settings_.conditional_writes) call.headers.emplace_back("if-none-match", "*");
  auto sent = co_await send(std::move(call));
  DIDIZ_CO_TRY_VOID(std::move(sent));
  co_return S3Status{};
}

asio::awaitable<S3Result<std::string>> S3Client::create_multipart_upload(std::string key) {
  Call call;
  call.method = "POST";
  call.key = std::move(key);
  call.query = {{"uploads", ""}};
  if (settings_.checksum_writes) call.headers.emplace_back("x-amz-checksum-algorithm", "SHA256");
  auto sent = co_await send(std::move(call));
  auto a = DIDIZ_CO_TRY(std::move(sent));
  auto id = parse_initiate_upload(a.body);
  if (!id || !*id) co_return std::unexpected(S3ErrorKind::invalid_response("multipart upload id"));
  co_return std::move(**id);
}

asio::awaitable<S3Result<UploadedPart>> S3Client::upload_part(std::string key, std::string upload_id,
                                                              std::int32_t part_number, std::filesystem::path file,
                                                              std::uint64_t offset, std::uint64_t length,
                                                              std::string sha256_hex) {
  auto body = net::file_range_body(file, offset, length);
  if (!body) co_return std::unexpected(S3ErrorKind::other("IO error: " + body.error().message()));
  Call call;
  call.method = "PUT";
  call.key = std::move(key);
  call.query = {{"partNumber", std::to_string(part_number)}, {"uploadId", std::move(upload_id)}};
  call.body = std::move(*body);
  call.payload_sha256 = sha256_hex;
  if (settings_.checksum_writes) {
    auto raw = core::text::hex_decode(sha256_hex);
    call.headers.emplace_back("x-amz-checksum-sha256", core::text::base64_standard_encode(*raw));
  }
  auto sent = co_await send(std::move(call));
  auto a = DIDIZ_CO_TRY(std::move(sent));
  UploadedPart part;
  part.part_number = part_number;
  auto etag = a.header("ETag");
  if (!etag || etag->empty()) co_return std::unexpected(S3ErrorKind::invalid_response("part ETag"));
  part.e_tag = std::move(*etag);
  if (settings_.checksum_writes) {
    part.checksum_sha256 = a.header("x-amz-checksum-sha256");
    if (!part.checksum_sha256 || part.checksum_sha256->empty()) {
      co_return std::unexpected(S3ErrorKind::invalid_response("part checksum"));
    }
  }
  co_return part;
}

asio::awaitable<S3Status> S3Client::complete_multipart_upload(std::string key, std::string upload_id,
                                                              std::vector<UploadedPart> parts) {
  std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    xml += "<Part>";
    if (p.checksum_sha256) xml += "<ChecksumSHA256>" + xml_escape(*p.checksum_sha256) + "</ChecksumSHA256>";
    xml += "<ETag>" + xml_escape(p.e_tag) + "</ETag><PartNumber>" + std::to_string(p.part_number) +
           "</PartNumber></Part>";
  }
  xml += "</CompleteMultipartUpload>";
  Call call;
  call.method = "POST";
  call.key = std::move(key);
  call.query = {{"uploadId", std::move(upload_id)}};
  call.payload_sha256 = sha256_hex_of(xml);
  call.body = net::memory_body(std::move(xml));
  call.error_in_ok = true;
  if (settings_.conditional_writes) call.headers.emplace_back("if-none-match", "*");
  auto sent = co_await send(std::move(call));
  DIDIZ_CO_TRY_VOID(std::move(sent));
  co_return S3Status{};
}

asio::awaitable<S3Status> S3Client::abort_multipart_upload(std::string key, std::string upload_id) {
  Call call;
  call.method = "DELETE";
  call.key = std::move(key);
  call.query = {{"uploadId", std::move(upload_id)}};
  auto sent = co_await send(std::move(call));
  DIDIZ_CO_TRY_VOID(std::move(sent));
  co_return S3Status{};
}

asio::awaitable<S3Result<S3ListPage>> S3Client::list_objects(std::string prefix, std::optional<std::string> token,
                                                             std::int32_t page_size) {
  if (page_size < 1 || page_size > 1000) co_return std::unexpected(S3ErrorKind::invalid_response("list page size"));
  if (token && token->empty()) co_return std::unexpected(S3ErrorKind::invalid_response("list continuation token"));
  Call call;
  call.query = {{"list-type", "2"}, {"prefix", prefix}, {"max-keys", std::to_string(page_size)}};
  if (token) call.query.emplace_back("continuation-token", *token);
  auto sent = co_await send(std::move(call));
  auto a = DIDIZ_CO_TRY(std::move(sent));
  auto page = parse_list_objects(a.body);
  if (!page) co_return std::unexpected(S3ErrorKind::other("unreadable list answer: " + page.error().other_text()));
  const auto bad_token = S3ErrorKind::invalid_response("list continuation token");
  if (page->truncated) {
    if (!page->next_token || page->next_token->empty() || page->next_token == token) co_return std::unexpected(bad_token);
  } else if (page->next_token) {
    co_return std::unexpected(bad_token);
  }
  if (page->keys.size() > static_cast<std::size_t>(page_size)) {
    co_return std::unexpected(S3ErrorKind::invalid_response("list object count"));
  }
  S3ListPage out;
  for (auto& k : page->keys) {
    if (!k) co_return std::unexpected(S3ErrorKind::invalid_response("list object key"));
    out.keys.push_back(std::move(*k));
  }
  if (page->truncated) out.next_token = std::move(page->next_token);
  co_return out;
}

}  // namespace didiz::storage::blob::s3
