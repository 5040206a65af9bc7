#pragma once
// Fetching documents from an OpenID provider under a byte limit.
//
// fetch_oidc_document() sends one prepared request and reads the answer:
// status, whether it declares a JSON media type, the body (never longer than
// the limit: a declared or delivered excess stops the read at once) and the
// answer's caching directives. fetch_oidc_json() accepts only a 2xx JSON
// answer. Neither retries nor sets a time limit of its own; those are the
// client's. Nothing here produces text: failures are plain values.
//
// Thread-safety: stateless functions; the client is shared read-only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "identity/oidc/http_client.hpp"

namespace didiz::identity::oidc {

inline constexpr std::uint64_t kOidcDocumentLimit = 65'536;    // discovery documents, token answers
inline constexpr std::uint64_t kOidcKeySetLimit = 1'048'576;   // key sets

// The answer's Cache-Control reduced to what the key caches use.
struct CacheDirectives {
  std::optional<std::int64_t> max_age;  // seconds, saturating, never negative
  bool storable = true;                 // false on no-store or private
  bool no_cache = false;                // no-cache, or a line that cannot be read
  bool must_revalidate = false;         // must-revalidate or proxy-revalidate
  friend bool operator==(const CacheDirectives&, const CacheDirectives&) = default;
};

struct OidcDocument {
  std::uint16_t status = 0;
  bool is_json = false;
  std::string body;
  CacheDirectives cache;
};

enum class OidcFetchErrorKind : std::uint8_t {
  kRequestFailed,  // no answer
  kBodyFailed,     // the answer's body could not be read
  kTooLarge,       // more bytes than the limit, declared or delivered
};

struct OidcFetchError {
  OidcFetchErrorKind kind = OidcFetchErrorKind::kRequestFailed;
  std::uint16_t status = 0;  // 0 for kRequestFailed
  friend bool operator==(const OidcFetchError&, const OidcFetchError&) = default;
};

enum class OidcFetchFailure : std::uint8_t {
  kUnavailable,      // no answer, or its body was unreadable
  kInvalidResponse,  // too large, not 2xx, or not JSON
};

boost::asio::awaitable<std::expected<OidcDocument, OidcFetchError>> fetch_oidc_document(OidcRequest request,
                                                                                      const OidcHttpClient& client,
                                                                                      std::uint64_t limit);

// The body and caching directives of a 2xx JSON answer.
boost::asio::awaitable<std::expected<std::pair<std::string, CacheDirectives>, OidcFetchFailure>> fetch_oidc_json(
    OidcRequest request, const OidcHttpClient& client, std::uint64_t limit);

// True for application/json and application/...+json, parameters and case ignored.
bool is_json_content_type(std::string_view value);

// All Cache-Control values of one answer, in header order.
CacheDirectives parse_cache_control(const std::vector<std::string_view>& values);

}  // namespace didiz::identity::oidc
