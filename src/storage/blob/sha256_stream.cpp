#include "storage/blob/sha256_stream.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "core/text/hex.hpp"

namespace didiz::storage::blob {

struct Sha256Stream::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {
[[noreturn]] void hash_invariant() {
  std::fputs("invariant failed: SHA-256 is always available\n", stderr);
  std::abort();
}
}  // namespace

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) hash_invariant();
}

Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) hash_invariant();
}

std::string Sha256Stream::finish_hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out, &len) != 1) hash_invariant();
  return core::text::hex_encode(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace didiz::storage::blob
