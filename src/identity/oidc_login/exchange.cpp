#include "identity/oidc_login/exchange.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "core/text/base64.hpp"
#include "core/text/constant_time.hpp"
#include "core/text/percent.hpp"
#include "core/try.hpp"
#include "identity/oidc/fetch.hpp"
#include "identity/oidc/jws.hpp"
#include "identity/oidc/lifetime.hpp"
#include "identity/oidc_login/metadata.hpp"

namespace didiz::identity::oidc_login {
namespace {

using K = OidcLoginErrorKind;

std::int64_t sat_sub(std::int64_t a, std::int64_t b) { return oidc::saturating_add(a, b == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -b); }

std::optional<std::string> string_claim(const IdTokenClaims& c, std::string_view name) {
  auto it = c.other.find(std::string(name));
  if (it == c.other.end() || it->second.kind() != core::codec::Value::Kind::kString) return std::nullopt;
  return it->second.as_string();
}

}  // namespace

boost::asio::awaitable<std::expected<IdTokenClaims, OidcLoginError>> check_id_token(const OidcLoginProvider& provider,
                                                                                   std::string token,
                                                                                   std::string nonce, std::int64_t now) {
  const auto rejected = std::unexpected(login_error(K::kIdTokenRejected));
  auto segments = oidc::split_jws(token);
  if (!segments) co_return rejected;
  auto header = oidc::read_jws_header(segments->header);
  if (!header || header->alg != "RS256" || !header->kid || header->kid->empty()) co_return rejected;

  std::optional<oidc::RsaPublicKey> key;
  {
    auto metadata_outcome = co_await provider_metadata(provider, now, *header->kid);
    auto metadata = DIDIZ_CO_TRY(std::move(metadata_outcome));
    auto it = metadata->signing_keys.find(*header->kid);
    if (it == metadata->signing_keys.end()) co_return std::unexpected(login_error(K::kSigningKeyUnknown));
    key = it->second;
  }
  auto signature = core::text::base64url_decode(segments->signature);
  if (!signature || !oidc::verify_rs256(*key, segments->signing_input, *signature)) co_return rejected;
  auto payload = core::text::base64url_decode(segments->payload);
  if (!payload) co_return rejected;
  auto claims = read_id_token_claims(*payload);
  if (!claims) co_return rejected;
  auto iss = string_claim(*claims, "iss");
  if (!iss || !string_claim(*claims, "sub") || *iss != provider.issuer) co_return rejected;
  if (!audience_contains(claims->aud, provider.client_id)) co_return rejected;

  const auto skew = static_cast<std::int64_t>(
      std::min<std::uint64_t>(provider.clock_skew_secs, std::numeric_limits<std::int64_t>::max()));
  if (!(now < oidc::saturating_add(claims->exp, skew))) co_return rejected;
  if (now < sat_sub(claims->iat, skew)) co_return rejected;
  if (claims->nbf && now < sat_sub(*claims->nbf, skew)) co_return rejected;
  if (!core::text::constant_time_equals(claims->nonce, nonce)) co_return rejected;
  const auto* list = std::get_if<std::vector<std::string>>(&claims->aud);
  if (list && list->size() >= 2 && !claims->azp) co_return rejected;
  if (claims->azp && *claims->azp != provider.client_id) co_return rejected;
  co_return std::move(*claims);
}

std::vector<LoginGrant> grants_for_groups(const std::vector<GroupGrantRule>& mapping,
                                          const std::vector<std::string>& groups) {
  const std::set<std::string_view> claimed(groups.begin(), groups.end());
  std::vector<LoginGrant> grants;
  for (const auto& rule : mapping) {
    if (claimed.contains(rule.group)) grants.push_back(LoginGrant{rule.role, rule.repository});
  }
  sort_unique_role_assignments(grants);
  return grants;
}

std::string token_request_body(const OidcLoginProvider& provider, std::string_view code, std::string_view verifier) {
  return core::text::form_urlencoded_serialize({{"grant_type", "authorization_code"},
                                               {"code", std::string(code)},
                                               {"redirect_uri", provider.redirect_uri},
                                               {"code_verifier", std::string(verifier)},
                                               {"client_id", provider.client_id}});
}

boost::asio::awaitable<std::expected<ServerUser, ExchangeError>> exchange_authorization_code(
    const OidcLoginProvider& provider, const CallbackParams& params, const PendingLogin& pending, std::int64_t now) {
  auto fail = [](K kind) { return std::unexpected(ExchangeError(login_error(kind))); };
  if (pending.provider != provider.id) co_return fail(K::kProviderMismatch);
  if (!core::text::constant_time_equals(params.state, pending.state)) co_return fail(K::kStateMismatch);
  auto endpoints = co_await login_endpoints(provider, now);
  if (!endpoints) co_return std::unexpected(ExchangeError(endpoints.error()));

  oidc::OidcRequest request;
  request.method = core::http::Method::post();
  request.url = endpoints->second.href();
  request.headers.append("content-type", "application/x-www-form-urlencoded");
  if (provider.client_secret) {
    request.headers.append("authorization",
                           "Basic " + core::text::base64_standard_encode(provider.client_id + ":" + *provider.client_secret));
  }
  request.body = token_request_body(provider, params.code, pending.verifier);

  auto doc = co_await oidc::fetch_oidc_document(std::move(request), *provider.http, oidc::kOidcDocumentLimit);
  if (!doc) {
    const auto& e = doc.error();
    OidcLoginError err;
    if (e.kind == oidc::OidcFetchErrorKind::kTooLarge) {
      err = OidcLoginError{K::kProviderResponseInvalid, OAuthErrorCode::kOther, e.status};
    } else {
      err = OidcLoginError{K::kProviderUnreachable, OAuthErrorCode::kOther, e.status,
                           e.kind == oidc::OidcFetchErrorKind::kBodyFailed};
    }
    co_return std::unexpected(ExchangeError(err));
  }
  const OidcLoginError invalid{K::kProviderResponseInvalid, OAuthErrorCode::kOther, doc->status};
  if (!doc->is_json) co_return std::unexpected(ExchangeError(invalid));
  if (doc->status < 200 || doc->status > 299) {
    auto code = read_token_error_response(doc->body);
    if (!code) co_return std::unexpected(ExchangeError(invalid));
    co_return std::unexpected(ExchangeError(OidcLoginError{K::kTokenRequestRejected, *code, doc->status}));
  }
  auto id_token = read_token_response(doc->body);
  if (!id_token) co_return std::unexpected(ExchangeError(invalid));

  auto claims = co_await check_id_token(provider, std::move(*id_token), pending.nonce, now);
  if (!claims) co_return std::unexpected(ExchangeError(claims.error()));

  auto login = map_external_login(provider.claims, claims->other);
  if (!login) co_return fail(K::kClaimMappingFailed);
  const auto grants = grants_for_groups(provider.group_mapping, login->groups);
  auto user = co_await provider.store->resolve_external_identity(*login, grants);
  if (!user) co_return std::unexpected(ExchangeError(std::move(user.error())));
  co_return std::move(*user);
}

}  // namespace didiz::identity::oidc_login
