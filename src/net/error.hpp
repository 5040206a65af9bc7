#pragma once
// The error of the HTTP engine.
//
// A NetError names what went wrong with a transfer (kind), a display text, the
// libcurl code when libcurl reported it, and an optional cause (for instance
// the body source's own failure, or a refusal by the caller's socket filter).
// Callers classify by kind, never by parsing the text.
//
// Thread-safety: plain value.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::net {

enum class NetErrorKind {
  kBuild,        // the request could not be built (bad URL, header with CR/LF, libcurl refused an option)
  kConnect,      // establishing the connection failed: resolution, TCP, TLS handshake, socket filter refusal
  kTimeout,      // one of our time limits passed (connect, idle, deadline); see NetError::timeout
  kBodyRead,     // the response broke off or was malformed while it was being received
  kDecode,       // the response body could not be decoded
  kRequestBody,  // the request body source failed or could not be rewound
  kTooLarge,     // a collected body passed the caller's limit
  kCancelled,    // the transfer was cancelled (engine shut down)
  kOther,        // anything else libcurl reported
};

// Which of our time limits ended a transfer.
enum class TimeoutKind { kNone, kConnect, kIdle, kDeadline };

class NetError {
 public:
  NetError() = default;
  NetError(NetErrorKind kind, std::string message, int curl_code = 0)
      : kind_(kind), message_(std::move(message)), curl_code_(curl_code) {}

  NetErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // libcurl's CURLcode, 0 when the failure was not reported by libcurl.
  int curl_code() const { return curl_code_; }
  TimeoutKind timeout() const { return timeout_; }
  bool is_timeout() const { return kind_ == NetErrorKind::kTimeout; }
  bool is_connect() const { return kind_ == NetErrorKind::kConnect; }
  const std::optional<core::Error>& cause() const { return cause_; }
  // The URL the transfer was for (empty when unknown).
  const std::string& url() const { return url_; }

  NetError&& with_timeout(TimeoutKind t) && { timeout_ = t; return std::move(*this); }
  NetError&& with_cause(core::Error cause) && { cause_ = std::move(cause); return std::move(*this); }
  NetError&& with_url(std::string url) && { url_ = std::move(url); return std::move(*this); }
  void set_url(std::string url) { url_ = std::move(url); }

  // The error chain form: the message, then the cause when there is one.
  core::Error to_error() const;

 private:
  NetErrorKind kind_ = NetErrorKind::kOther;
  std::string message_;
  int curl_code_ = 0;
  TimeoutKind timeout_ = TimeoutKind::kNone;
  std::optional<core::Error> cause_;
  std::string url_;
};

std::string_view to_string(NetErrorKind kind);

inline core::Error didiz_convert_error(NetError&& e, std::type_identity<core::Error>) { return e.to_error(); }

}  // namespace didiz::net
