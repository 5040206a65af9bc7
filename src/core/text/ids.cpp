#include "core/text/ids.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <openssl/rand.h>

#include "core/invariant.hpp"
#include "core/text/hex.hpp"

namespace didiz::core::text {

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length; large requests go in pieces.
  while (!out.empty()) {
    const std::size_t n = std::min<std::size_t>(out.size(), std::numeric_limits<int>::max());
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      invariant_failed("the operating system random source yields bytes");
    }
    out = out.subspan(n);
  }
}

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  if (text.size() == 45) {
    if (!text.starts_with("urn:uuid:")) return std::nullopt;
    body = text.substr(9);
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    body = text.substr(1, 36);
  } else if (text.size() != 36 && text.size() != 32) {
    return std::nullopt;
  }
  std::string digits;
  if (body.size() == 36) {
    for (std::size_t pos : {8, 13, 18, 23}) {
      if (body[pos] != '-') return std::nullopt;
    }
    for (std::size_t i = 0; i < 36; ++i) {
      if (i != 8 && i != 13 && i != 18 && i != 23) digits.push_back(body[i]);
    }
  } else if (body.size() == 32) {
    digits.assign(body);
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto hi = hex_digit_value(digits[2 * i]);
    auto lo = hex_digit_value(digits[2 * i + 1]);
    if (!hi || !lo) return std::nullopt;
    b[i] = static_cast<std::uint8_t>((*hi << 4) | *lo);
  }
  return Uuid(b);
}

std::string Uuid::simple() const {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

std::string Uuid::to_string() const {
  const std::string s = simple();
  std::string out;
  out.reserve(36);
  out.append(s, 0, 8).append("-").append(s, 8, 4).append("-").append(s, 12, 4).append("-").append(s, 16, 4).append(
      "-").append(s, 20, 12);
  return out;
}

unsigned __int128 Uuid::to_u128() const {
  unsigned __int128 v = 0;
  for (std::uint8_t b : bytes_) v = (v << 8) | b;
  return v;
}

std::string new_prefixed_id(std::string_view prefix) {
  std::string out(prefix);
  out.append(Uuid::new_v4().simple());
  return out;
}

bool is_prefixed_id(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  const std::string_view rest = text.substr(prefix.size());
  return rest.size() == 32 && is_lowercase_hex(rest);
}

}  // namespace didiz::core::text
