#pragma once
// The errors of the upstream client.
//
// UpstreamError is the one failure of every upstream operation (client
// construction, destination guard, sending with retry, probes, bounded and
// streamed reads). It renders two ways: display(), the full text with the
// detail that callers log or take over, and describe(), the short message
// that names only the kind of failure and is safe to show to clients (it
// never carries a URL, a header value or a nested error's text other than a
// URL parser's description or a status line).
//
// HttpFailure is "the HTTP client's error" inside the Http variant: a status
// the caller turned into an error, a transport failure of the engine, a
// redirect our redirect rule refused, or a request that could not be built.
//
// Thread-safety: plain values; CredentialError shares its immutable text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/error.hpp"

namespace didiz::upstream {

// A credential helper or refresh failure: one fixed message that names the
// failure and never carries helper output or credential material.
class CredentialError {
 public:
  explicit CredentialError(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))) {}
  const std::string& message() const { return *message_; }
  std::string debug() const { return "CredentialError { message: \"" + *message_ + "\" }"; }

 private:
  std::shared_ptr<const std::string> message_;
};

class HttpFailure {
 public:
  enum class Kind : std::uint8_t {
    kStatus,     // an answer whose status the caller treats as an error
    kTransport,  // the engine's failure (connect, timeout, body read, decode, ...)
    kRedirect,   // our redirect rule refused a hop ("too many redirects", ...)
    kBuild,      // the request could not be built; nothing was sent
  };

  static HttpFailure status(int code, std::string url);
  static HttpFailure transport(net::NetError error);
  static HttpFailure redirect(std::string message, std::string url, std::optional<core::Error> cause = {});
  static HttpFailure build(std::string message, std::string url);

  Kind kind() const { return kind_; }
  int status_code() const { return status_; }
  // The URL the failure is about (may hold credentials: redact before showing).
  const std::string& url() const { return url_; }
  const std::optional<net::NetError>& net() const { return net_; }
  const std::optional<core::Error>& cause() const { return cause_; }

  bool is_timeout() const;
  // A connection-establishment failure anywhere in the chain (a refusal by
  // the guarded resolution included).
  bool is_connect() const;
  bool is_decode() const;
  bool is_body_read() const;

  // The client error's own text.
  std::string display() const;

 private:
  Kind kind_ = Kind::kTransport;
  int status_ = 0;
  std::string url_;
  std::string message_;
  std::optional<net::NetError> net_;
  std::optional<core::Error> cause_;
};

class UpstreamError {
 public:
  enum class Kind : std::uint8_t {
    kCredential = 0,
    kUrl = 1,
    kHttp = 2,
    kInvalidResponse = 3,
    kResponseTooLarge = 4,
    kDeadlineExceeded = 5,
    kBelowThroughputFloor = 6,
    kBlockedDestination = 7,
  };

  static UpstreamError credential(CredentialError e);
  // The URL parser's description of the failure.
  static UpstreamError url(std::string parser_description);
  static UpstreamError url(const core::Error& parse_error) { return url(parse_error.message()); }
  static UpstreamError http(HttpFailure failure);
  static UpstreamError invalid_response(std::string reason);
  static UpstreamError response_too_large(std::uint64_t limit);
  static UpstreamError deadline_exceeded();
  static UpstreamError below_throughput_floor(std::uint64_t delivered);
  static UpstreamError blocked_destination(std::string reason);

  Kind kind() const { return kind_; }
  // REQUIRES: the matching kind.
  const CredentialError& credential_error() const { return *credential_; }
  const HttpFailure& http_failure() const { return *http_; }
  const std::string& reason() const { return text_; }
  std::uint64_t limit() const { return number_; }
  std::uint64_t delivered() const { return number_; }

  // The full text.
  std::string display() const;
  // The short message for clients and job records.
  std::string describe() const;
  // Variant name with its payload ("ResponseTooLarge { limit: 10 }").
  std::string debug() const;
  // The display text with its source chain (Credential: the credential
  // message; Http: the client error's own causes), kind "upstream.<variant>".
  core::Error to_error() const;

 private:
  Kind kind_ = Kind::kDeadlineExceeded;
  std::optional<CredentialError> credential_;
  std::optional<HttpFailure> http_;
  std::string text_;
  std::uint64_t number_ = 0;
};

inline core::Error didiz_convert_error(UpstreamError&& e, std::type_identity<core::Error>) { return e.to_error(); }

}  // namespace didiz::upstream
