// Fuzzes the strict base64 decoder: whatever it accepts must be the canonical
// text of the bytes it returns, in every alphabet and padding policy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/base64.hpp"

namespace {

using didiz::core::text::Base64Alphabet;
using didiz::core::text::Base64Padding;

void check(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  auto decoded = didiz::core::text::base64_decode(text, alphabet, padding);
  if (!decoded) return;
  const bool padded = padding == Base64Padding::kRequired ||
                      (padding == Base64Padding::kOptional && text.find('=') != std::string_view::npos);
  // An accepted text is the only text of its bytes, so encoding gives it back.
  if (didiz::core::text::base64_encode(*decoded, alphabet, padded) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrlSafe}) {
    for (auto padding : {Base64Padding::kRequired, Base64Padding::kForbidden, Base64Padding::kOptional}) {
      check(text, alphabet, padding);
    }
  }
  // And every byte string survives the way back.
  for (auto alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrlSafe}) {
    for (bool pad : {true, false}) {
      const std::string encoded = didiz::core::text::base64_encode(text, alphabet, pad);
      auto back = didiz::core::text::base64_decode(encoded, alphabet,
                                                   pad ? Base64Padding::kRequired : Base64Padding::kForbidden);
      if (!back || *back != text) std::abort();
    }
  }
  return 0;
}
