#include "identity/grant_token.hpp"

#include <chrono>
#include <limits>

#include "core/codec/codec.hpp"
#include "core/env/clock.hpp"
#include "core/text/base64.hpp"
#include "core/text/constant_time.hpp"
#include "identity/acl_codec.hpp"
#include "identity/crypto.hpp"

namespace didiz::identity {
namespace {

namespace codec = core::codec;

constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";

struct JwtHeader {
  std::string alg;
};

// The claims the grants come from; other members are left to RegisteredClaims.
struct VerifiedClaims {
  std::string sub;
  std::string jti;
  std::string purpose;
  std::vector<Grant> grants;
};

// The registered claims, each read whole so that its type can be judged here.
struct RegisteredClaims {
  std::optional<codec::Value> exp;
  std::optional<codec::Value> nbf;
  std::optional<codec::Value> sub;
  std::optional<codec::Value> iss;
  std::optional<codec::Value> aud;
};

constexpr auto describe(codec::Tag<JwtHeader>) {
  return codec::record<JwtHeader>("Header", codec::field("alg", &JwtHeader::alg));
}

constexpr auto describe(codec::Tag<VerifiedClaims>) {
  using C = VerifiedClaims;
  return codec::record<C>("VerifiedClaims", codec::field("sub", &C::sub), codec::field("jti", &C::jti).defaulted(),
                          codec::field("purpose", &C::purpose).defaulted(), codec::field("grants", &C::grants));
}

constexpr auto describe(codec::Tag<RegisteredClaims>) {
  using C = RegisteredClaims;
  return codec::record<C>("ClaimsForValidation", codec::field("exp", &C::exp), codec::field("nbf", &C::nbf),
                          codec::field("sub", &C::sub), codec::field("iss", &C::iss), codec::field("aud", &C::aud));
}

std::string b64url(std::string_view bytes) { return core::text::base64url_encode(bytes); }

std::int64_t system_now() { return core::env::system_clock()->unix_seconds(); }

// exp must be an integer no earlier than now (a NumericDate with a fraction is
// refused rather than rounded).
bool unexpired(const codec::Value& exp, std::int64_t now) {
  switch (exp.kind()) {
    case codec::Value::Kind::kSigned: return exp.as_signed() >= now;
    case codec::Value::Kind::kUnsigned:
      return now < 0 || exp.as_unsigned() >= static_cast<std::uint64_t>(now);
    default: return false;
  }
}

// The claims that are not checked must still have their registered types: nbf
// a NumericDate (a JSON number), iss and sub strings. Absent or null is none.
bool well_typed(const std::optional<codec::Value>& claim, bool numeric) {
  if (!claim || claim->is_null()) return true;
  switch (claim->kind()) {
    case codec::Value::Kind::kSigned:
    case codec::Value::Kind::kUnsigned:
    case codec::Value::Kind::kFloat: return numeric;
    case codec::Value::Kind::kString: return !numeric;
    default: return false;
  }
}

bool audience_matches(const codec::Value& aud, std::string_view audience) {
  if (aud.kind() == codec::Value::Kind::kString) return aud.as_string() == audience;
  if (aud.kind() != codec::Value::Kind::kArray) return false;
  bool found = false;
  for (const auto& item : aud.as_array()) {
    if (item.kind() != codec::Value::Kind::kString) return false;
    found = found || item.as_string() == audience;
  }
  return found;
}

}  // namespace

// Found by the codec through the claims type's namespace; only signing writes claims.
constexpr auto describe(core::codec::Tag<GrantTokenClaims>) {
  using C = GrantTokenClaims;
  return codec::record<C>("GrantTokenClaims", codec::field("sub", &C::sub), codec::field("aud", &C::aud),
                          codec::field("iat", &C::iat), codec::field("exp", &C::exp), codec::field("jti", &C::jti),
                          codec::field("purpose", &C::purpose), codec::field("grants", &C::grants));
}

std::string sign_grant_token(const TokenRealm& realm, const std::optional<std::string>& subject,
                             const std::vector<Grant>& grants, std::int64_t issued_at, std::int64_t lifetime_secs,
                             std::string_view jti, std::string_view purpose) {
  GrantTokenClaims claims;
  claims.sub = subject.value_or("");
  claims.aud = std::string(realm.audience());
  claims.iat = issued_at;
  if (__builtin_add_overflow(issued_at, lifetime_secs, &claims.exp)) {
    claims.exp = std::numeric_limits<std::int64_t>::max();
  }
  claims.jti = std::string(jti);
  claims.purpose = std::string(purpose);
  claims.grants = grants;
  std::string token = b64url(kHeaderJson) + "." + b64url(core::codec::write_json(claims));
  std::string tag = crypto::hmac_sha256(realm.key(), token);
  token += ".";
  token += b64url(tag);
  return token;
}

std::optional<VerifiedGrant> verify_grant_token(const TokenRealm& realm, std::string_view token,
                                                std::string_view expected_purpose, std::int64_t now) {
  auto last = token.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view signed_part = token.substr(0, last);
  std::string_view signature_text = token.substr(last + 1);
  auto middle = signed_part.rfind('.');
  if (middle == std::string_view::npos) return std::nullopt;
  std::string_view header_text = signed_part.substr(0, middle);
  std::string_view payload_text = signed_part.substr(middle + 1);

  auto header_json = core::text::base64url_decode(header_text);
  if (!header_json) return std::nullopt;
  auto header = core::codec::read_json<JwtHeader>(*header_json);
  if (!header || header->alg != "HS256") return std::nullopt;

  // Nothing of the payload is read before the signature holds.
  auto signature = core::text::base64url_decode(signature_text);
  if (!signature) return std::nullopt;
  if (!core::text::constant_time_equals(crypto::hmac_sha256(realm.key(), signed_part), *signature)) {
    return std::nullopt;
  }

  auto payload = core::text::base64url_decode(payload_text);
  if (!payload) return std::nullopt;
  auto claims = core::codec::read_json<VerifiedClaims>(*payload);
  auto registered = core::codec::read_json<RegisteredClaims>(*payload);
  if (!claims || !registered) return std::nullopt;

  if (!registered->exp || !registered->aud) return std::nullopt;
  if (!well_typed(registered->nbf, true) || !well_typed(registered->iss, false) ||
      !well_typed(registered->sub, false)) {
    return std::nullopt;
  }
  if (!unexpired(*registered->exp, now)) return std::nullopt;
  if (!audience_matches(*registered->aud, realm.audience())) return std::nullopt;

  bool purpose_ok = claims->purpose == expected_purpose ||
                    (expected_purpose == kRealmPurpose && claims->purpose.empty());
  if (!purpose_ok) return std::nullopt;

  VerifiedGrant out;
  out.grants = std::move(claims->grants);
  out.jti = std::move(claims->jti);
  if (!claims->sub.empty()) out.subject = std::move(claims->sub);
  return out;
}

std::optional<VerifiedGrant> verify_grant_token(const TokenRealm& realm, std::string_view token,
                                                std::string_view expected_purpose) {
  return verify_grant_token(realm, token, expected_purpose, system_now());
}

}  // namespace didiz::identity
