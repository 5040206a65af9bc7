#pragma once
// AWS Signature Version 4 for S3 requests, on OpenSSL's SHA-256 and HMAC.
//
// A request is described by its method, its path as sent (already
// percent-encoded, see encode_key_path), its query parameters unencoded, the
// headers that are signed and the hex SHA-256 of the payload (or
// "UNSIGNED-PAYLOAD"). sign() builds the canonical request and the string to
// sign exactly as the S3 reference describes them and answers the value of the
// Authorization header. The intermediate texts are exposed for tests.
//
// The secret key never appears in any text this file returns.
//
// Thread-safety: pure functions over values.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::storage::blob::s3 {

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// `text` trimmed of blanks (spaces, tabs) with every inner run folded to one
// space: the canonical form of a signed header value.
std::string fold_blanks(std::string_view text);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and '/' unless
// `encode_slash`), upper-case hex digits, as SigV4 requires.
std::string uri_encode(std::string_view text, bool encode_slash);
// The path of an object key as sent and signed: "/" + the key with '/' kept.
std::string encode_key_path(std::string_view key);

struct SigningRequest {
  std::string method;
  std::string path;  // encoded, begins with '/'
  std::vector<std::pair<std::string, std::string>> query;    // unencoded
  std::vector<std::pair<std::string, std::string>> headers;  // every header that is signed (host included)
  std::string payload_sha256;                                // hex, or kUnsignedPayload
};

struct SigningKeyMaterial {
  std::string access_key_id;
  std::string secret_access_key;
};

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;      // hex
  std::string authorization;  // the Authorization header value
};

// The canonical query string: parameters encoded, sorted by name then value.
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

// Signs `request` at `amz_date` ("YYYYMMDDTHHMMSSZ") for `region` and service "s3".
Signature sign_request(const SigningRequest& request, const SigningKeyMaterial& key, std::string_view region,
                       std::string_view amz_date);

// Hex SHA-256 of `bytes`.
std::string sha256_hex_of(std::string_view bytes);
// "YYYYMMDDTHHMMSSZ" of a time in seconds since the epoch (UTC).
std::string amz_date_of(long long unix_seconds);

}  // namespace didiz::storage::blob::s3
