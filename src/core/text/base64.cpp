#include "core/text/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace didiz::core::text {

namespace {

constexpr char kStandardSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table(const char* symbols) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kNotSymbol;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(symbols[i])] = i;
  return t;
}

constexpr auto kStandardTable = make_table(kStandardSymbols);
constexpr auto kUrlSafeTable = make_table(kUrlSafeSymbols);

std::unexpected<Error> base64_fail(std::string message) {
  return fail(std::move(message), std::string(kInvalidBase64));
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const char* sym = alphabet == Base64Alphabet::kStandard ? kStandardSymbols : kUrlSafeSymbols;
  const std::size_t full = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < full; ++i, p += 3) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    out.push_back(sym[(v >> 18) & 63]);
    out.push_back(sym[(v >> 12) & 63]);
    out.push_back(sym[(v >> 6) & 63]);
    out.push_back(sym[v & 63]);
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16;
    out.push_back(sym[(v >> 18) & 63]);
    out.push_back(sym[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    out.push_back(sym[(v >> 18) & 63]);
    out.push_back(sym[(v >> 12) & 63]);
    out.push_back(sym[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;

  // The trailing run of '=' is the padding; an '=' anywhere before it is a
  // symbol out of place.
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t pad = text.size() - body;

  for (std::size_t i = 0; i < body; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (table[b] == kNotSymbol) return base64_fail(fmt::format("Invalid symbol {}, offset {}.", b, i));
  }
  // One symbol carries six bits: a final group of one symbol holds no byte.
  if (body % 4 == 1) return base64_fail(fmt::format("Invalid input length: {}", body));

  const std::size_t canonical_pad = (4 - body % 4) % 4;
  bool pad_ok = false;
  switch (padding) {
    case Base64Padding::kRequired: pad_ok = pad == canonical_pad; break;
    case Base64Padding::kForbidden: pad_ok = pad == 0; break;
    case Base64Padding::kOptional: pad_ok = pad == 0 || pad == canonical_pad; break;
  }
  if (!pad_ok) return base64_fail("Invalid padding");

  // Bits of the last symbol beyond the data must be zero, or several texts
  // would stand for the same bytes.
  if (body % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[body - 1]);
    const std::uint8_t unused_mask = body % 4 == 2 ? 0x0F : 0x03;
    if ((table[last] & unused_mask) != 0) {
      return base64_fail(fmt::format("Invalid last symbol {}, offset {}.", last, body - 1));
    }
  }

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | table[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

Result<std::string> base64_decode_either(std::string_view text) {
  const bool url_safe = text.find_first_of("-_") != std::string_view::npos;
  return base64_decode(text, url_safe ? Base64Alphabet::kUrlSafe : Base64Alphabet::kStandard,
                       Base64Padding::kOptional);
}

}  // namespace didiz::core::text
