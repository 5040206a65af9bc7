#include "app/acme/client.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

#include "app/acme/certificates.hpp"
#include "core/codec/codec.hpp"
#include "core/codec/json_writer.hpp"
#include "core/codec/value.hpp"
#include "core/env/clock.hpp"
#include "core/text/base64.hpp"
#include "core/text/http_date.hpp"
#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::app::acme {
namespace {

namespace asio = boost::asio;
using core::codec::Value;

constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::string_view kBadNonce = "urn:ietf:params:acme:error:badNonce";
constexpr std::string_view kChallengeType = "tls-alpn-01";
// Polls of one authorization or order before the client gives up on it.
constexpr int kMaxPolls = 120;

core::Error acme_error(std::string message) { return core::Error(std::move(message), "acme"); }

core::Result<Value> parse_json(std::string_view body, std::string_view what) {
  auto parsed = core::codec::read_json<Value>(body);
  if (!parsed || parsed->kind() != Value::Kind::kObject)
    return std::unexpected(acme_error("the authority's " + std::string(what) + " is not a JSON object"));
  return std::move(*parsed);
}

std::string string_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v != nullptr && v->kind() == Value::Kind::kString ? v->as_string() : std::string();
}

// "<type>: <detail>" of an RFC 7807 problem document, or the raw status.
std::string problem_text(int status, std::string_view body) {
  auto parsed = core::codec::read_json<Value>(body);
  std::string text = "HTTP " + std::to_string(status);
  if (parsed && parsed->kind() == Value::Kind::kObject) {
    const auto type = string_member(*parsed, "type");
    const auto detail = string_member(*parsed, "detail");
    if (!type.empty()) text += " " + type;
    if (!detail.empty()) text += ": " + detail;
  }
  return text;
}

bool is_bad_nonce(int status, std::string_view body) {
  if (status != 400) return false;
  auto parsed = core::codec::read_json<Value>(body);
  return parsed && parsed->kind() == Value::Kind::kObject && string_member(*parsed, "type") == kBadNonce;
}

// Retry-After as a wait: delay-seconds or an HTTP date; one second when
// absent or unreadable, never more than kMaxPollInterval.
std::chrono::seconds retry_after(const std::optional<std::string>& header) {
  std::chrono::seconds wait{1};
  if (header) {
    std::int64_t seconds = 0;
    const auto* end = header->data() + header->size();
    const auto [p, ec] = std::from_chars(header->data(), end, seconds);
    if (ec == std::errc() && p == end) {
      wait = std::chrono::seconds(std::max<std::int64_t>(seconds, 0));
    } else if (const auto at = core::text::parse_http_date(*header)) {
      wait = std::chrono::seconds(std::max<std::int64_t>(*at - core::env::system_clock()->unix_seconds(), 0));
    }
  }
  return std::min<std::chrono::seconds>(wait, kMaxPollInterval);
}

asio::awaitable<void> sleep_for(std::chrono::seconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// Removes a published validation certificate when the authorization is done.
class PublishedValidation {
 public:
  PublishedValidation(ValidationCertificates& certs, std::string domain) : certs_(certs), domain_(std::move(domain)) {}
  ~PublishedValidation() { certs_.remove(domain_); }
  PublishedValidation(const PublishedValidation&) = delete;
  PublishedValidation& operator=(const PublishedValidation&) = delete;

 private:
  ValidationCertificates& certs_;
  std::string domain_;
};

}  // namespace

AcmeClient::AcmeClient(ClientConfig config, PrivateKey account_key,
                       std::shared_ptr<ValidationCertificates> validations)
    : config_(std::move(config)), account_key_(std::move(account_key)), validations_(std::move(validations)) {}

asio::awaitable<core::Result<AcmeClient::Reply>> AcmeClient::fetch(std::string method, std::string url,
                                                                  std::string body,
                                                                  std::vector<net::Header> headers) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = url;
  request.headers = std::move(headers);
  if (!body.empty() || request.method == "POST") request.body = net::memory_body(std::move(body));
  request.limits.deadline = net::Clock::now() + std::chrono::seconds(60);
  request.options.version = net::HttpVersion::kHttp1Only;
  request.options.tls = config_.tls;
  const bool head = request.method == "HEAD";
  auto sent = co_await config_.engine->send(std::move(request));
  if (!sent) co_return std::unexpected(sent.error().to_error().context("ACME request to " + url));
  Reply reply;
  reply.status = sent->status();
  if (auto v = sent->header("replay-nonce")) nonce_ = std::string(*v);
  if (auto v = sent->header("location")) reply.location = std::string(*v);
  if (auto v = sent->header("retry-after")) reply.retry_after = std::string(*v);
  if (auto v = sent->header("content-type")) reply.content_type = std::string(*v);
  if (!head) {
    auto collected = co_await sent->collect(kMaxBody);
    if (!collected) co_return std::unexpected(collected.error().to_error().context("ACME request to " + url));
    reply.body = std::move(*collected);
  }
  co_return reply;
}

asio::awaitable<core::Status> AcmeClient::load_directory() {
  if (!new_order_url_.empty()) co_return core::Status();
  if (jwk_.empty()) {
    jwk_ = DIDIZ_CO_TRY(ec_public_jwk(account_key_.get()));
    thumbprint_ = jwk_thumbprint(jwk_);
  }
  auto fetched = co_await fetch("GET", config_.directory_url, {}, {});
  const Reply reply = DIDIZ_CO_TRY(std::move(fetched));
  if (reply.status != 200)
    co_return std::unexpected(
        acme_error("ACME directory " + config_.directory_url + ": " + problem_text(reply.status, reply.body)));
  const Value dir = DIDIZ_CO_TRY(parse_json(reply.body, "directory"));
  new_nonce_url_ = string_member(dir, "newNonce");
  new_account_url_ = string_member(dir, "newAccount");
  new_order_url_ = string_member(dir, "newOrder");
  if (new_nonce_url_.empty() || new_account_url_.empty() || new_order_url_.empty()) {
    new_order_url_.clear();
    co_return std::unexpected(acme_error("ACME directory " + config_.directory_url +
                                         " lacks newNonce, newAccount or newOrder"));
  }
  co_return core::Status();
}

asio::awaitable<core::Result<std::string>> AcmeClient::fresh_nonce() {
  if (nonce_) {
    std::string n = std::move(*nonce_);
    nonce_.reset();
    co_return n;
  }
  auto fetched = co_await fetch("HEAD", new_nonce_url_, {}, {});
  const Reply reply = DIDIZ_CO_TRY(std::move(fetched));
  if (!nonce_)
    co_return std::unexpected(acme_error("ACME newNonce answered HTTP " + std::to_string(reply.status) +
                                         " without a Replay-Nonce"));
  std::string n = std::move(*nonce_);
  nonce_.reset();
  co_return n;
}

asio::awaitable<core::Result<AcmeClient::Reply>> AcmeClient::post(const std::string& url,
                                                                 std::optional<std::string> payload, bool use_jwk,
                                                                 std::string accept) {
  const std::string encoded_payload = payload ? core::text::base64url_encode(*payload) : std::string();
  for (int attempt = 1;; ++attempt) {
    auto got_nonce = co_await fresh_nonce();
    const std::string nonce = DIDIZ_CO_TRY(std::move(got_nonce));
    std::string header;
    {
      core::codec::JsonWriter w(header);
      w.begin_object();
      w.key("alg");
      w.string("ES256");
      w.key("nonce");
      w.string(nonce);
      w.key("url");
      w.string(url);
      if (use_jwk) {
        w.key("jwk");
        w.raw(jwk_);
      } else {
        w.key("kid");
        w.string(kid_);
      }
      w.end_object();
    }
    const std::string protected_b64 = core::text::base64url_encode(header);
    const std::string signature = DIDIZ_CO_TRY(sign_es256(account_key_.get(), protected_b64 + "." + encoded_payload));
    std::string body;
    {
      core::codec::JsonWriter w(body);
      w.begin_object();
      w.key("protected");
      w.string(protected_b64);
      w.key("payload");
      w.string(encoded_payload);
      w.key("signature");
      w.string(core::text::base64url_encode(signature));
      w.end_object();
    }
    std::vector<net::Header> headers;
    headers.push_back(net::Header{"Content-Type", "application/jose+json", false});
    if (!accept.empty()) headers.push_back(net::Header{"Accept", accept, false});
    auto fetched = co_await fetch("POST", url, std::move(body), std::move(headers));
    Reply reply = DIDIZ_CO_TRY(std::move(fetched));
    if (is_bad_nonce(reply.status, reply.body) && attempt < kNonceAttempts) {
      DIDIZ_DEBUG("didiz::process", "ACME nonce refused; signing again", {"url", url},
                  {"attempt", static_cast<std::uint64_t>(attempt)});
      continue;
    }
    if (reply.status >= 400)
      co_return std::unexpected(acme_error("ACME request to " + url + " refused: " +
                                           problem_text(reply.status, reply.body)));
    co_return reply;
  }
}

asio::awaitable<core::Status> AcmeClient::ensure_account() {
  if (!kid_.empty()) co_return core::Status();
  std::string payload;
  {
    core::codec::JsonWriter w(payload);
    w.begin_object();
    w.key("termsOfServiceAgreed");
    w.boolean(true);
    w.key("contact");
    w.begin_array();
    w.string(config_.contact);
    w.end_array();
    w.end_object();
  }
  auto posted = co_await post(new_account_url_, std::move(payload), true);
  const Reply reply = DIDIZ_CO_TRY(std::move(posted));
  if (!reply.location) co_return std::unexpected(acme_error("ACME newAccount answered no account URL"));
  kid_ = *reply.location;
  co_return core::Status();
}

asio::awaitable<core::Result<std::string>> AcmeClient::poll(const std::string& url, std::string waiting,
                                                           std::string also_waiting) {
  for (int i = 0; i < kMaxPolls; ++i) {
    auto posted = co_await post(url, std::nullopt);
    const Reply reply = DIDIZ_CO_TRY(std::move(posted));
    const Value object = DIDIZ_CO_TRY(parse_json(reply.body, "answer from " + url));
    const auto status = string_member(object, "status");
    if (status != waiting && (also_waiting.empty() || status != also_waiting)) co_return reply.body;
    co_await sleep_for(retry_after(reply.retry_after));
  }
  co_return std::unexpected(acme_error("ACME object " + url + " did not leave its pending state"));
}

asio::awaitable<core::Status> AcmeClient::authorize(const std::string& authorization_url) {
  auto first = co_await post(authorization_url, std::nullopt);
  const Reply reply = DIDIZ_CO_TRY(std::move(first));
  const Value authz = DIDIZ_CO_TRY(parse_json(reply.body, "authorization"));
  const auto status = string_member(authz, "status");
  if (status == "valid") co_return core::Status();
  const Value* identifier = authz.find("identifier");
  const std::string domain =
      identifier != nullptr && identifier->kind() == Value::Kind::kObject ? string_member(*identifier, "value") : "";
  if (status != "pending" || domain.empty())
    co_return std::unexpected(acme_error("ACME authorization " + authorization_url + " is " +
                                         (status.empty() ? "unreadable" : status)));
  std::string token, challenge_url;
  if (const Value* challenges = authz.find("challenges"); challenges && challenges->kind() == Value::Kind::kArray)
    for (const auto& c : challenges->as_array())
      if (c.kind() == Value::Kind::kObject && string_member(c, "type") == kChallengeType) {
        token = string_member(c, "token");
        challenge_url = string_member(c, "url");
      }
  if (token.empty() || challenge_url.empty())
    co_return std::unexpected(acme_error("ACME authorization for " + domain + " offers no tls-alpn-01 challenge"));

  auto cert = DIDIZ_CO_TRY(validation_certificate(domain, key_authorization(token, thumbprint_)));
  validations_->put(domain, std::move(cert));
  const PublishedValidation published(*validations_, domain);
  auto answered = co_await post(challenge_url, std::string("{}"));
  DIDIZ_CO_TRY_VOID(std::move(answered));
  auto polled = co_await poll(authorization_url, "pending", "processing");
  const std::string final_body = DIDIZ_CO_TRY(std::move(polled));
  const Value done = DIDIZ_CO_TRY(parse_json(final_body, "authorization"));
  const auto final_status = string_member(done, "status");
  if (final_status == "valid") co_return core::Status();
  std::string why;
  if (const Value* challenges = done.find("challenges"); challenges && challenges->kind() == Value::Kind::kArray)
    for (const auto& c : challenges->as_array())
      if (c.kind() == Value::Kind::kObject && string_member(c, "type") == kChallengeType)
        if (const Value* err = c.find("error"); err && err->kind() == Value::Kind::kObject)
          why = ": " + string_member(*err, "type") + ": " + string_member(*err, "detail");
  co_return std::unexpected(acme_error("ACME authorization for " + domain + " is " + final_status + why));
}

asio::awaitable<core::Result<IssuedCertificate>> AcmeClient::order() {
  auto loaded = co_await load_directory();
  DIDIZ_CO_TRY_VOID(std::move(loaded));
  auto account = co_await ensure_account();
  DIDIZ_CO_TRY_VOID(std::move(account));

  std::string payload;
  {
    core::codec::JsonWriter w(payload);
    w.begin_object();
    w.key("identifiers");
    w.begin_array();
    for (const auto& domain : config_.domains) {
      w.begin_object();
      w.key("type");
      w.string("dns");
      w.key("value");
      w.string(domain);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  auto placed = co_await post(new_order_url_, std::move(payload));
  const Reply created = DIDIZ_CO_TRY(std::move(placed));
  if (!created.location) co_return std::unexpected(acme_error("ACME newOrder answered no order URL"));
  const std::string order_url = *created.location;
  const Value order = DIDIZ_CO_TRY(parse_json(created.body, "order"));
  const std::string finalize_url = string_member(order, "finalize");
  if (finalize_url.empty()) co_return std::unexpected(acme_error("ACME order " + order_url + " has no finalize URL"));
  if (const Value* authzs = order.find("authorizations"); authzs && authzs->kind() == Value::Kind::kArray) {
    for (const auto& a : authzs->as_array()) {
      if (a.kind() != Value::Kind::kString) continue;
      auto authorized = co_await authorize(a.as_string());
      DIDIZ_CO_TRY_VOID(std::move(authorized));
    }
  }

  auto ready_poll = co_await poll(order_url, "pending");
  const std::string ready_body = DIDIZ_CO_TRY(std::move(ready_poll));
  const Value ready = DIDIZ_CO_TRY(parse_json(ready_body, "order"));
  if (string_member(ready, "status") != "ready")
    co_return std::unexpected(acme_error("ACME order " + order_url + " is " + string_member(ready, "status") +
                                         " instead of ready"));

  auto key = DIDIZ_CO_TRY(generate_p256_key());
  const std::string csr = DIDIZ_CO_TRY(certificate_request_der(config_.domains, key.get()));
  std::string finalize_payload;
  {
    core::codec::JsonWriter w(finalize_payload);
    w.begin_object();
    w.key("csr");
    w.string(core::text::base64url_encode(csr));
    w.end_object();
  }
  auto finalized = co_await post(finalize_url, std::move(finalize_payload));
  DIDIZ_CO_TRY_VOID(std::move(finalized));
  auto valid_poll = co_await poll(order_url, "ready", "processing");
  const std::string valid_body = DIDIZ_CO_TRY(std::move(valid_poll));
  const Value valid = DIDIZ_CO_TRY(parse_json(valid_body, "order"));
  const std::string certificate_url = string_member(valid, "certificate");
  if (string_member(valid, "status") != "valid" || certificate_url.empty())
    co_return std::unexpected(acme_error("ACME order " + order_url + " is " + string_member(valid, "status") +
                                         " without a certificate"));
  auto downloaded = co_await post(certificate_url, std::nullopt, false, "application/pem-certificate-chain");
  Reply chain = DIDIZ_CO_TRY(std::move(downloaded));
  IssuedCertificate issued;
  issued.key_pem = DIDIZ_CO_TRY(private_key_pem(key.get()));
  issued.chain_pem = std::move(chain.body);
  co_return issued;
}

}  // namespace didiz::app::acme
