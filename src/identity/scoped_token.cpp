#include "identity/scoped_token.hpp"

#include <array>
#include <cstdint>

#include "core/text/base64.hpp"
#include "core/text/digest.hpp"
#include "identity/crypto.hpp"

namespace didiz::identity {

std::string generate_scoped_token() {
  std::array<std::uint8_t, 32> secret{};
  crypto::random_bytes(secret, "the platform CSPRNG is available");
  std::string token(kScopedTokenPrefix);
  token += core::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  return token;
}

std::string hash_scoped_token(std::string_view token) {
  const auto digest = core::text::Sha256Digest::of(token);
  const auto& bytes = digest.bytes();
  return core::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace didiz::identity
