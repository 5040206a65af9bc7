#pragma once
// Streaming SHA-256, SHA-384 and SHA-512 (FIPS 180-4), fed in chunks, so a
// member or blob is digested as it streams and never buffered whole. The
// one-call forms (sha256_hex, validate_sha256_hex) live beside the digest
// type in core/text/digest.hpp.
//
// Thread-safety: one hasher per thread; movable, not copyable.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace didiz::core::crypto {

enum class HashAlgorithm : std::uint8_t { kSha256, kSha384, kSha512 };

class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  // 32, 48 or 64.
  static std::size_t digest_length(HashAlgorithm algorithm);

  void update(std::string_view bytes);
  // The digest bytes (digest_length() of them). The hasher starts afresh.
  std::string finish();
  // finish() as lowercase hexadecimal.
  std::string finish_hex();

 private:
  struct State;
  HashAlgorithm algorithm_;
  std::unique_ptr<State> state_;
};

}  // namespace didiz::core::crypto
