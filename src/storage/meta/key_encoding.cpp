#include "storage/meta/key_encoding.hpp"

namespace didiz::storage::meta {

namespace {
template <class T>
std::string put_be(T v, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<unsigned char>(v & 0xff));
    v >>= 8;
  }
  return out;
}
template <class T>
std::optional<T> get_be(std::string_view b, std::size_t bytes) {
  if (b.size() != bytes) return std::nullopt;
  T v = 0;
  for (unsigned char c : b) v = static_cast<T>((v << 8) | c);
  return v;
}
constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
}  // namespace

std::string encode_u64(std::uint64_t v) { return put_be(v, 8); }
std::optional<std::uint64_t> decode_u64(std::string_view b) { return get_be<std::uint64_t>(b, 8); }
std::string encode_i64(std::int64_t v) { return put_be(static_cast<std::uint64_t>(v) ^ kSignBit, 8); }
std::optional<std::int64_t> decode_i64(std::string_view b) {
  auto u = get_be<std::uint64_t>(b, 8);
  if (!u) return std::nullopt;
  return static_cast<std::int64_t>(*u ^ kSignBit);
}
std::string encode_u128(u128 v) { return put_be(v, 16); }
std::optional<u128> decode_u128(std::string_view b) { return get_be<u128>(b, 16); }
std::string encode_u8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::optional<std::uint8_t> decode_u8(std::string_view b) { return get_be<std::uint8_t>(b, 1); }
std::string encode_u64_pair(std::uint64_t a, std::uint64_t b) { return put_be(a, 8) + put_be(b, 8); }
std::optional<std::pair<std::uint64_t, std::uint64_t>> decode_u64_pair(std::string_view b) {
  if (b.size() != 16) return std::nullopt;
  return std::pair{*get_be<std::uint64_t>(b.substr(0, 8), 8), *get_be<std::uint64_t>(b.substr(8), 8)};
}

std::string encode_text_tuple(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    for (char c : p) {
      out += c;
      if (c == '\0') out += '\xff';
    }
    out += '\0';
    out += '\x01';
  }
  return out;
}

std::optional<std::vector<std::string>> decode_text_tuple(std::string_view b) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '\0') {
      cur += b[i];
      continue;
    }
    if (i + 1 >= b.size()) return std::nullopt;
    char next = b[++i];
    if (next == '\xff') {
      cur += '\0';
    } else if (next == '\x01') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      return std::nullopt;
    }
  }
  if (!cur.empty()) return std::nullopt;
  return out;
}

}  // namespace didiz::storage::meta
