#include "net/error.hpp"

namespace didiz::net {

core::Error NetError::to_error() const {
  std::string kind(to_string(kind_));
  if (cause_) return core::Error(message_, *cause_, std::move(kind));
  return core::Error(message_, std::move(kind));
}

std::string_view to_string(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::kBuild: return "net.build";
    case NetErrorKind::kConnect: return "net.connect";
    case NetErrorKind::kTimeout: return "net.timeout";
    case NetErrorKind::kBodyRead: return "net.body_read";
    case NetErrorKind::kDecode: return "net.decode";
    case NetErrorKind::kRequestBody: return "net.request_body";
    case NetErrorKind::kTooLarge: return "net.too_large";
    case NetErrorKind::kCancelled: return "net.cancelled";
    case NetErrorKind::kOther: return "net.other";
  }
  return "net.other";
}

}  // namespace didiz::net
