#include "identity/oidc/jws.hpp"

#include "core/codec/codec.hpp"
#include "core/text/base64.hpp"

namespace didiz::identity::oidc {

std::optional<JwsSegments> split_jws(std::string_view token) {
  const auto last = token.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto middle = token.rfind('.', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  return JwsSegments{token.substr(0, middle), token.substr(middle + 1, last - middle - 1), token.substr(last + 1),
                     token.substr(0, last)};
}

std::optional<JwsHeader> read_jws_header(std::string_view segment) {
  using Kind = core::codec::Value::Kind;
  auto json = core::text::base64url_decode(segment);
  if (!json) return std::nullopt;
  auto value = core::codec::read_json<core::codec::Value>(*json);
  if (!value || value->kind() != Kind::kObject) return std::nullopt;
  JwsHeader header;
  bool alg_seen = false, kid_seen = false;
  for (const auto& [k, v] : value->as_object()) {
    if (k == "alg") {
      if (alg_seen || v.kind() != Kind::kString) return std::nullopt;
      alg_seen = true;
      header.alg = v.as_string();
    } else if (k == "kid") {
      if (kid_seen) return std::nullopt;
      kid_seen = true;
      if (v.is_null()) continue;
      if (v.kind() != Kind::kString) return std::nullopt;
      header.kid = v.as_string();
    }
  }
  if (!alg_seen) return std::nullopt;
  return header;
}

}  // namespace didiz::identity::oidc
