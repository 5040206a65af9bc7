#pragma once
// Why a handler's query string could not be read into its parameters. The
// answer to such a request is 400 with the text "Failed to deserialize query
// string: " and the reason.
//
// Thread-safety: a plain value.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/http/response.hpp"

namespace didiz::http {

class QueryStringError {
 public:
  enum class Kind : std::uint8_t {
    kMissingField,    // "missing field `F`"
    kDuplicateField,  // "duplicate field `F`"
    kInvalidBool,     // "provided string was not `true` or `false`"
  };
  static QueryStringError missing_field(std::string field) { return {Kind::kMissingField, std::move(field)}; }
  static QueryStringError duplicate_field(std::string field) { return {Kind::kDuplicateField, std::move(field)}; }
  static QueryStringError invalid_bool(std::string field) { return {Kind::kInvalidBool, std::move(field)}; }

  Kind kind() const { return kind_; }
  // The parameter the reason is about.
  const std::string& field() const { return field_; }
  // The reason alone ("missing field `index`").
  std::string reason() const;
  // "Failed to deserialize query string: " and the reason.
  std::string message() const;
  // 400, plain text, message() as the body.
  core::http::Response response() const;
  core::Error to_error() const { return core::Error(message(), "http.query_string"); }

 private:
  QueryStringError(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}
  Kind kind_;
  std::string field_;
};

inline core::Error didiz_convert_error(QueryStringError&& e, std::type_identity<core::Error>) { return e.to_error(); }

}  // namespace didiz::http
