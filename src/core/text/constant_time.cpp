#include "core/text/constant_time.hpp"

#include <openssl/crypto.h>

namespace didiz::core::text {

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // OpenSSL's comparison is written so the compiler cannot turn it into an
  // early exit.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace didiz::core::text
