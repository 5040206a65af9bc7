#pragma once
// SHA-256 content addresses.
//
// A digest travels in two text forms: the bare 64 lowercase hexadecimal digits
// (blob keys, file routes) and "sha256:" followed by them (APIs, registries).
// Both are accepted only in exactly that form: upper-case digits, other lengths
// or surrounding blanks are refused, so one blob never has two names.
//
// Value type and free functions; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::core::text {

inline constexpr std::string_view kDigestFormMessage =
    "digest must be sha256:<64 lowercase hexadecimal characters>";
inline constexpr std::string_view kInvalidDigestKind = "invalid_digest";

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// A copy of `text` when it is exactly 64 characters of 0-9 and a-f.
std::optional<std::string> validate_sha256_hex(std::string_view text);

class Sha256Digest {
 public:
  static constexpr std::string_view kPrefix = "sha256:";

  // Parses "sha256:<64 lowercase hex>"; fails with kDigestFormMessage.
  static Result<Sha256Digest> parse(std::string_view text);
  // Parses the bare 64 lowercase hexadecimal digits; fails with kDigestFormMessage.
  static Result<Sha256Digest> parse_hex(std::string_view hex);
  static Sha256Digest of(std::string_view bytes);
  static Sha256Digest from_bytes(const std::array<std::uint8_t, 32>& bytes) { return Sha256Digest(bytes); }

  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  // 64 lowercase hexadecimal characters.
  std::string hex() const;
  // "sha256:" and hex().
  std::string to_string() const;

  friend bool operator==(const Sha256Digest&, const Sha256Digest&) = default;
  friend auto operator<=>(const Sha256Digest&, const Sha256Digest&) = default;

 private:
  explicit Sha256Digest(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 32> bytes_{};
};

}  // namespace didiz::core::text
