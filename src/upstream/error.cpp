#include "upstream/error.hpp"

#include "core/http/status_phrase.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::upstream {

HttpFailure HttpFailure::status(int code, std::string url) {
  HttpFailure f;
  f.kind_ = Kind::kStatus;
  f.status_ = code;
  f.url_ = std::move(url);
  return f;
}

HttpFailure HttpFailure::transport(net::NetError error) {
  HttpFailure f;
  f.kind_ = Kind::kTransport;
  f.url_ = error.url();
  f.message_ = error.message();
  f.net_ = std::move(error);
  return f;
}

HttpFailure HttpFailure::redirect(std::string message, std::string url, std::optional<core::Error> cause) {
  HttpFailure f;
  f.kind_ = Kind::kRedirect;
  f.message_ = std::move(message);
  f.url_ = std::move(url);
  f.cause_ = std::move(cause);
  return f;
}

HttpFailure HttpFailure::build(std::string message, std::string url) {
  HttpFailure f;
  f.kind_ = Kind::kBuild;
  f.message_ = std::move(message);
  f.url_ = std::move(url);
  return f;
}

bool HttpFailure::is_timeout() const { return net_ && net_->kind() == net::NetErrorKind::kTimeout; }
bool HttpFailure::is_connect() const { return net_ && net_->kind() == net::NetErrorKind::kConnect; }
bool HttpFailure::is_decode() const { return net_ && net_->kind() == net::NetErrorKind::kDecode; }
bool HttpFailure::is_body_read() const { return net_ && net_->kind() == net::NetErrorKind::kBodyRead; }

std::string HttpFailure::display() const {
  switch (kind_) {
    case Kind::kStatus: {
      return "HTTP status " + std::to_string(status_) + " " +
             std::string(core::http::reason_phrase_or_unknown(status_)) + " for url (" + redact_upstream_url(url_) + ")";
    }
    case Kind::kTransport:
      return "error sending request for url (" + redact_upstream_url(url_) + "): " + message_;
    case Kind::kRedirect:
    case Kind::kBuild:
      return message_;
  }
  return message_;
}

UpstreamError UpstreamError::credential(CredentialError e) {
  UpstreamError u;
  u.kind_ = Kind::kCredential;
  u.credential_ = std::move(e);
  return u;
}
UpstreamError UpstreamError::url(std::string parser_description) {
  UpstreamError u;
  u.kind_ = Kind::kUrl;
  u.text_ = std::move(parser_description);
  return u;
}
UpstreamError UpstreamError::http(HttpFailure failure) {
  UpstreamError u;
  u.kind_ = Kind::kHttp;
  u.http_ = std::move(failure);
  return u;
}
UpstreamError UpstreamError::invalid_response(std::string reason) {
  UpstreamError u;
  u.kind_ = Kind::kInvalidResponse;
  u.text_ = std::move(reason);
  return u;
}
UpstreamError UpstreamError::response_too_large(std::uint64_t limit) {
  UpstreamError u;
  u.kind_ = Kind::kResponseTooLarge;
  u.number_ = limit;
  return u;
}
UpstreamError UpstreamError::deadline_exceeded() {
  UpstreamError u;
  u.kind_ = Kind::kDeadlineExceeded;
  return u;
}
UpstreamError UpstreamError::below_throughput_floor(std::uint64_t delivered) {
  UpstreamError u;
  u.kind_ = Kind::kBelowThroughputFloor;
  u.number_ = delivered;
  return u;
}
UpstreamError UpstreamError::blocked_destination(std::string reason) {
  UpstreamError u;
  u.kind_ = Kind::kBlockedDestination;
  u.text_ = std::move(reason);
  return u;
}

std::string UpstreamError::display() const {
  switch (kind_) {
    case Kind::kCredential: return "upstream credential refresh failed: " + credential_->message();
    case Kind::kUrl: return text_;
    case Kind::kHttp: return http_->display();
    case Kind::kInvalidResponse: return "invalid upstream response: " + text_;
    case Kind::kResponseTooLarge: return "upstream response exceeds the " + std::to_string(number_) + "-byte limit";
    case Kind::kDeadlineExceeded: return "upstream bounded read deadline exceeded";
    case Kind::kBelowThroughputFloor:
      return "upstream delivered " + std::to_string(number_) + " bytes below the sustained throughput floor";
    case Kind::kBlockedDestination: return "upstream destination is not permitted: " + text_;
  }
  return {};
}

std::string UpstreamError::describe() const {
  switch (kind_) {
    case Kind::kCredential: return "upstream credential refresh failed";
    case Kind::kUrl: return "invalid upstream URL: " + text_;
    case Kind::kHttp: {
      const HttpFailure& f = *http_;
      if (f.kind() == HttpFailure::Kind::kStatus) {
        return "upstream returned " + std::to_string(f.status_code()) + " " +
               std::string(core::http::reason_phrase_or_unknown(f.status_code()));
      }
      if (f.is_timeout()) return "upstream request timed out";
      if (f.is_connect()) return "upstream connection failed";
      if (f.is_decode()) return "upstream response could not be decoded";
      return "upstream request failed";
    }
    case Kind::kInvalidResponse: return "upstream returned an invalid response";
    case Kind::kResponseTooLarge: return display();
    case Kind::kDeadlineExceeded: return "upstream request timed out";
    case Kind::kBelowThroughputFloor: return "upstream transfer was too slow to finish";
    case Kind::kBlockedDestination: return "upstream destination is not permitted";
  }
  return {};
}

std::string UpstreamError::debug() const {
  switch (kind_) {
    case Kind::kCredential: return "Credential(" + credential_->debug() + ")";
    case Kind::kUrl: return "Url(" + text_ + ")";
    case Kind::kHttp: return "Http(" + http_->display() + ")";
    case Kind::kInvalidResponse: return "InvalidResponse { reason: \"" + text_ + "\" }";
    case Kind::kResponseTooLarge: return "ResponseTooLarge { limit: " + std::to_string(number_) + " }";
    case Kind::kDeadlineExceeded: return "DeadlineExceeded";
    case Kind::kBelowThroughputFloor: return "BelowThroughputFloor { delivered: " + std::to_string(number_) + " }";
    case Kind::kBlockedDestination: return "BlockedDestination { reason: \"" + text_ + "\" }";
  }
  return {};
}

core::Error UpstreamError::to_error() const {
  static constexpr const char* kKinds[] = {
      "upstream.credential",         "upstream.url",           "upstream.http",
      "upstream.invalid_response",   "upstream.too_large",     "upstream.deadline_exceeded",
      "upstream.throughput_floor",   "upstream.blocked_destination",
  };
  std::string kind = kKinds[static_cast<int>(kind_)];
  if (kind_ == Kind::kCredential) return core::Error(display(), core::Error(credential_->message()), kind);
  if (kind_ == Kind::kHttp) {
    const HttpFailure& f = *http_;
    const std::optional<core::Error>& cause = f.net() ? f.net()->cause() : f.cause();
    if (cause) return core::Error(display(), *cause, kind);
  }
  return core::Error(display(), kind);
}

}  // namespace didiz::upstream
