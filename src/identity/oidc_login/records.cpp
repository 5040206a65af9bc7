#include "identity/oidc_login/records.hpp"

#include <array>
#include <limits>

#include "core/codec/codec.hpp"
#include "identity/external_identity.hpp"

namespace didiz::identity::oidc_login {
namespace {

namespace codec = core::codec;
using Kind = codec::Value::Kind;

// The object's members, refusing a repeat of any of `named`.
const std::vector<codec::ValueMember>* members_once(const codec::Value& v, std::initializer_list<std::string_view> named) {
  if (v.kind() != Kind::kObject) return nullptr;
  for (auto name : named) {
    int seen = 0;
    for (const auto& [k, _] : v.as_object()) seen += k == name;
    if (seen > 1) return nullptr;
  }
  return &v.as_object();
}

std::optional<std::int64_t> as_i64(const codec::Value& v) {
  if (v.kind() == Kind::kSigned) return v.as_signed();
  if (v.kind() == Kind::kUnsigned && v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  return std::nullopt;
}

const codec::Value* get(const codec::Value& object, std::string_view key) { return object.find(key); }

std::optional<std::string> required_string(const codec::Value& object, std::string_view key) {
  const auto* v = get(object, key);
  if (v == nullptr || v->kind() != Kind::kString) return std::nullopt;
  return v->as_string();
}

}  // namespace

std::string seal_pending_login(const SealingKey& login_key, const PendingLogin& pending, std::int64_t exp) {
  return seal_payload(login_key, pending, exp);
}

std::optional<PendingLogin> open_pending_login(const SealingKey& login_key, std::string_view value, std::int64_t now) {
  auto pending = open_payload<PendingLogin>(login_key, value, now);
  if (!pending || !validate_provider_id(std::string_view(pending->provider))) return std::nullopt;
  return pending;
}

std::string set_cookie_text(std::string_view name, std::string_view value, std::string_view path,
                            std::int64_t max_age_secs) {
  std::string out(name);
  out.append("=").append(value).append("; Path=").append(path).append("; Max-Age=");
  out.append(std::to_string(max_age_secs)).append("; HttpOnly; Secure; SameSite=Lax");
  return out;
}

std::string clear_cookie_text(std::string_view name, std::string_view path) {
  std::string out(name);
  out.append("=; Path=").append(path).append("; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
  return out;
}

std::optional<LoginDiscovery> read_login_discovery(std::string_view json) {
  auto v = codec::read_json<codec::Value>(json);
  if (!v) return std::nullopt;
  constexpr auto kAlgs = "id_token_signing_alg_values_supported";
  if (!members_once(*v, {"issuer", "authorization_endpoint", "token_endpoint", "jwks_uri", kAlgs})) return std::nullopt;
  LoginDiscovery d;
  auto issuer = required_string(*v, "issuer");
  auto authorization = required_string(*v, "authorization_endpoint");
  auto token = required_string(*v, "token_endpoint");
  auto jwks = required_string(*v, "jwks_uri");
  if (!issuer || !authorization || !token || !jwks) return std::nullopt;
  d.issuer = std::move(*issuer);
  d.authorization_endpoint = std::move(*authorization);
  d.token_endpoint = std::move(*token);
  d.jwks_uri = std::move(*jwks);
  if (const auto* algs = get(*v, kAlgs)) {
    if (algs->kind() != Kind::kArray) return std::nullopt;
    for (const auto& a : algs->as_array()) {
      if (a.kind() != Kind::kString) return std::nullopt;
      d.id_token_signing_alg_values_supported.push_back(a.as_string());
    }
  }
  return d;
}

std::optional<std::string> read_token_response(std::string_view json) {
  auto v = codec::read_json<codec::Value>(json);
  if (!v || !members_once(*v, {"id_token"})) return std::nullopt;
  return required_string(*v, "id_token");
}

std::optional<OAuthErrorCode> read_token_error_response(std::string_view json) {
  auto v = codec::read_json<codec::Value>(json);
  if (!v || !members_once(*v, {"error"})) return std::nullopt;
  auto error = required_string(*v, "error");
  if (!error) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kCodes = {"invalid_request",    "invalid_client",
                                                             "invalid_grant",      "unauthorized_client",
                                                             "unsupported_grant_type", "invalid_scope"};
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (*error == kCodes[i]) return static_cast<OAuthErrorCode>(i);
  }
  return OAuthErrorCode::kOther;
}

std::optional<IdTokenClaims> read_id_token_claims(std::string_view json) {
  auto v = codec::read_json<codec::Value>(json);
  if (!v || !members_once(*v, {"aud", "azp", "exp", "iat", "nbf", "nonce"})) return std::nullopt;
  IdTokenClaims c;
  bool aud = false, exp = false, iat = false, nonce = false;
  for (const auto& [k, m] : v->as_object()) {
    if (k == "aud") {
      if (m.kind() == Kind::kString) {
        c.aud = m.as_string();
      } else if (m.kind() == Kind::kArray) {
        std::vector<std::string> list;
        for (const auto& item : m.as_array()) {
          if (item.kind() != Kind::kString) return std::nullopt;
          list.push_back(item.as_string());
        }
        c.aud = std::move(list);
      } else {
        return std::nullopt;
      }
      aud = true;
    } else if (k == "azp") {
      if (m.is_null()) continue;
      if (m.kind() != Kind::kString) return std::nullopt;
      c.azp = m.as_string();
    } else if (k == "exp" || k == "iat" || k == "nbf") {
      if (k == "nbf" && m.is_null()) continue;
      auto n = as_i64(m);
      if (!n) return std::nullopt;
      if (k == "exp") c.exp = *n, exp = true;
      if (k == "iat") c.iat = *n, iat = true;
      if (k == "nbf") c.nbf = *n;
    } else if (k == "nonce") {
      if (m.kind() != Kind::kString) return std::nullopt;
      c.nonce = m.as_string();
      nonce = true;
    } else {
      c.other.insert_or_assign(k, m);
    }
  }
  if (!aud || !exp || !iat || !nonce) return std::nullopt;
  return c;
}

}  // namespace didiz::identity::oidc_login
