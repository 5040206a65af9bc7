#include "core/text/digest.hpp"

#include <openssl/sha.h>

#include "core/text/hex.hpp"

namespace didiz::core::text {

namespace {
bool is_sha256_hex(std::string_view text) { return text.size() == 64 && is_lowercase_hex(text); }

std::unexpected<Error> digest_fail() {
  return fail(std::string(kDigestFormMessage), std::string(kInvalidDigestKind));
}
}  // namespace

std::string sha256_hex(std::string_view bytes) { return Sha256Digest::of(bytes).hex(); }

std::optional<std::string> validate_sha256_hex(std::string_view text) {
  if (!is_sha256_hex(text)) return std::nullopt;
  return std::string(text);
}

Result<Sha256Digest> Sha256Digest::parse(std::string_view text) {
  if (!text.starts_with(kPrefix)) return digest_fail();
  return parse_hex(text.substr(kPrefix.size()));
}

Result<Sha256Digest> Sha256Digest::parse_hex(std::string_view hex) {
  if (!is_sha256_hex(hex)) return digest_fail();
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    bytes[i] = static_cast<std::uint8_t>((*hex_digit_value(hex[2 * i]) << 4) | *hex_digit_value(hex[2 * i + 1]));
  }
  return Sha256Digest(bytes);
}

Sha256Digest Sha256Digest::of(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return Sha256Digest(out);
}

std::string Sha256Digest::hex() const {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

std::string Sha256Digest::to_string() const {
  std::string out(kPrefix);
  append_hex(out, std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
  return out;
}

}  // namespace didiz::core::text
