#pragma once
// Scoped tokens: bearer secrets handed out once, stored only as a verifier.
//
// A token text is "didiz_" followed by the base64url (no padding) of 32 random
// bytes: 49 characters with no separator, checksum or embedded id; the random
// bytes are the whole secret. Its verifier is the base64url (no padding) of the
// SHA-256 of the whole text, 43 characters. Nothing takes a token text apart:
// any text has its own verifier.
//
// Thread-safety: stateless; safe from any thread.

#include <string>
#include <string_view>

namespace didiz::identity {

inline constexpr std::string_view kScopedTokenPrefix = "didiz_";

// A new token text from fresh random bytes; a failing random source stops the
// process rather than hand out a weak secret.
std::string generate_scoped_token();

// The verifier of `token`.
std::string hash_scoped_token(std::string_view token);

}  // namespace didiz::identity
