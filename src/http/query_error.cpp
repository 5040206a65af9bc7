#include "http/query_error.hpp"

namespace didiz::http {

std::string QueryStringError::reason() const {
  switch (kind_) {
    case Kind::kMissingField: return "missing field `" + field_ + "`";
    case Kind::kDuplicateField: return "duplicate field `" + field_ + "`";
    case Kind::kInvalidBool: return "provided string was not `true` or `false`";
  }
  return {};
}

std::string QueryStringError::message() const { return "Failed to deserialize query string: " + reason(); }

core::http::Response QueryStringError::response() const { return core::http::Response::text(400, message()); }

}  // namespace didiz::http
