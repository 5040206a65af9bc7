#include "core/crypto/hasher.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "core/invariant.hpp"
#include "core/text/hex.hpp"

namespace didiz::core::crypto {

namespace {

const EVP_MD* md_of(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha256: return EVP_sha256();
    case HashAlgorithm::kSha384: return EVP_sha384();
    case HashAlgorithm::kSha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// The built-in digests cannot fail to start; if the library says otherwise the
// process cannot hash at all.
[[noreturn]] void digest_unavailable() {
  invariant_failed("the SHA-2 digests are available");
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, md_of(algorithm), nullptr) != 1) digest_unavailable();
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

std::size_t Hasher::digest_length(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha256: return 32;
    case HashAlgorithm::kSha384: return 48;
    case HashAlgorithm::kSha512: return 64;
  }
  return 32;
}

void Hasher::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) digest_unavailable();
}

std::string Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out, &length) != 1) digest_unavailable();
  if (EVP_DigestInit_ex(state_->ctx, md_of(algorithm_), nullptr) != 1) digest_unavailable();
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Hasher::finish_hex() { return text::hex_encode(finish()); }

}  // namespace didiz::core::crypto
