#pragma once
// Random UUIDs (version 4) and the system's prefixed identifiers.
//
// Identifiers are a prefix ("usr_", "tok_", "repo_", "ext_") followed by the 32
// lowercase hexadecimal digits of a fresh version-4 UUID. Random bytes come
// from OpenSSL's generator; a failing generator is fatal, because ids and
// secrets made from anything weaker could collide or be guessed.
//
// Value type and free functions; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace didiz::core::text {

// Fills `out` from the cryptographic random source. Aborts the process with a
// fixed text when the source fails (it is not expected to).
void fill_random(std::span<std::uint8_t> out);

class Uuid {
 public:
  // 16 random bytes with the version nibble 4 and the RFC 9562 variant bits.
  static Uuid new_v4();
  // Reads any standard text form: hyphenated (36), simple (32), braced (38) or
  // URN "urn:uuid:" (45), digits in either case.
  static std::optional<Uuid> parse(std::string_view text);
  static Uuid from_bytes(const std::array<std::uint8_t, 16>& bytes) { return Uuid(bytes); }

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // The 8-4-4-4-12 lowercase form.
  std::string to_string() const;
  // The 32 lowercase digits without hyphens.
  std::string simple() const;
  // The 16 bytes read as one big-endian number.
  unsigned __int128 to_u128() const;
  std::uint8_t version() const { return bytes_[6] >> 4; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_{};
};

inline constexpr std::string_view kUserIdPrefix = "usr_";
inline constexpr std::string_view kTokenIdPrefix = "tok_";
inline constexpr std::string_view kRepositoryIdPrefix = "repo_";
inline constexpr std::string_view kExternalLinkIdPrefix = "ext_";
// The actor of changes the server makes on its own (configured repositories).
inline constexpr std::string_view kSystemUserId = "usr_system";

// `prefix` followed by the simple form of a new version-4 UUID.
std::string new_prefixed_id(std::string_view prefix);
inline std::string new_user_id() { return new_prefixed_id(kUserIdPrefix); }
inline std::string new_token_id() { return new_prefixed_id(kTokenIdPrefix); }
inline std::string new_repository_id() { return new_prefixed_id(kRepositoryIdPrefix); }

// True when `text` is `prefix` followed by exactly 32 lowercase hexadecimal
// digits (kSystemUserId is not of this form; callers that admit it check it).
bool is_prefixed_id(std::string_view text, std::string_view prefix);

}  // namespace didiz::core::text
