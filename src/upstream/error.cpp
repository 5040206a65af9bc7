#include "upstream/error.hpp"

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
      std::string phrase(status_reason_phrase(status_));
      return "HTTP status " + std::to_string(status_) + " " + (phrase.empty() ? "<unknown status code>" : phrase) +
             " for url (" + redact_upstream_url(url_) + ")";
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
        std::string phrase(status_reason_phrase(f.status_code()));
        return "upstream returned " + std::to_string(f.status_code()) + " " +
               (phrase.empty() ? "<unknown status code>" : phrase);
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

std::string_view status_reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace didiz::upstream
