#include <chrono>
#include <variant>

#include "core/codec/codec.hpp"
#include "core/env/clock.hpp"
#include "core/text/rfc3339.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"
#include "upstream/helper.hpp"

namespace didiz::upstream {

namespace {

struct HelperBasic {
  std::uint8_t version = 0;
  std::string expires_at;
  std::string username;
  std::string password;
};
struct HelperBearer {
  std::uint8_t version = 0;
  std::string expires_at;
  std::string token;
};
using HelperResponse = std::variant<HelperBasic, HelperBearer>;

constexpr auto describe(core::codec::Tag<HelperBasic>) {
  using R = HelperBasic;
  using core::codec::field;
  return core::codec::record<R>("HelperBasic", field("version", &R::version), field("expires_at", &R::expires_at),
                                field("username", &R::username), field("password", &R::password))
      .deny_unknown_fields();
}
constexpr auto describe(core::codec::Tag<HelperBearer>) {
  using R = HelperBearer;
  using core::codec::field;
  return core::codec::record<R>("HelperBearer", field("version", &R::version), field("expires_at", &R::expires_at),
                                field("token", &R::token))
      .deny_unknown_fields();
}
constexpr auto describe(core::codec::Tag<HelperResponse>) {
  return core::codec::variant_enum<HelperResponse>("HelperResponse", core::codec::alt("basic"),
                                                   core::codec::alt("bearer"))
      .internally_tagged("type");
}

CredentialError helper_error(const char* message) { return CredentialError(message); }

}  // namespace

std::expected<std::string, HelperOriginError> build_helper_request(std::string_view upstream_url) {
  auto url = core::url::Url::parse(upstream_url);
  if (!url || !url->host() || url->host()->kind() == core::url::Host::Kind::kEmpty) {
    return std::unexpected(HelperOriginError{});
  }
  std::string origin = url->origin().serialize();
  if (origin.size() > 2048) return std::unexpected(HelperOriginError{});
  return "{\"version\":1,\"origin\":" + core::codec::write_json(origin) + ",\"scope\":\"read\"}";
}

std::expected<std::chrono::nanoseconds, CredentialError> apply_expiry_margin(std::chrono::nanoseconds remaining) {
  if (remaining < kHelperExpiryMargin) {
    return std::unexpected(helper_error("credential helper returned a credential inside its expiry margin"));
  }
  return remaining - kHelperExpiryMargin;
}

std::expected<LoadedCredential, CredentialError> validate_helper_output(std::string_view output) {
  std::size_t first = output.find_first_not_of(" \t\n\r");
  // The decoder also reads the array form of a record; only an object is a response.
  if (first == std::string_view::npos || output[first] != '{') {
    return std::unexpected(helper_error("credential helper returned an invalid response"));
  }
  auto decoded = core::codec::read_json<HelperResponse>(output);
  if (!decoded) return std::unexpected(helper_error("credential helper returned an invalid response"));
  auto [version, expires_at] = std::visit(
      [](const auto& r) { return std::pair<std::uint8_t, std::string>(r.version, r.expires_at); }, *decoded);
  if (version != 1) return std::unexpected(helper_error("credential helper returned an unsupported response version"));
  auto when = core::text::parse_rfc3339(expires_at);
  if (!when) return std::unexpected(helper_error("credential helper returned an invalid expiry"));
  auto now = core::env::system_clock()->now().time_since_epoch();
  auto expiry = std::chrono::seconds(when->unix_seconds) + std::chrono::nanoseconds(when->nanoseconds);
  auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(expiry - now);
  if (remaining.count() < 0) return std::unexpected(helper_error("credential helper returned an expired credential"));
  auto lifetime = DIDIZ_TRY(apply_expiry_margin(remaining));
  if (const auto* b = std::get_if<HelperBasic>(&*decoded)) {
    if (b->username.empty() || b->password.empty()) {
      return std::unexpected(helper_error("credential helper returned an empty credential"));
    }
    return LoadedCredential{BasicCredential{b->username, b->password}, lifetime};
  }
  const auto& t = std::get<HelperBearer>(*decoded);
  if (t.token.empty()) return std::unexpected(helper_error("credential helper returned an empty credential"));
  return LoadedCredential{BearerCredential{t.token}, lifetime};
}

}  // namespace didiz::upstream
