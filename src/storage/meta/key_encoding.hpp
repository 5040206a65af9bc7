#pragma once
// Byte encodings of keys and values in the metadata store's tables.
//
// Tables compare keys as byte strings, so every encoding here keeps the order of
// the values it encodes: integers are big-endian (signed ones with the sign bit
// flipped), and text tuples sort element by element. Values use the same forms.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::storage::meta {

using u128 = unsigned __int128;

std::string encode_u64(std::uint64_t v);
std::optional<std::uint64_t> decode_u64(std::string_view bytes);
std::string encode_i64(std::int64_t v);
std::optional<std::int64_t> decode_i64(std::string_view bytes);
std::string encode_u128(u128 v);
std::optional<u128> decode_u128(std::string_view bytes);
std::string encode_u8(std::uint8_t v);
std::optional<std::uint8_t> decode_u8(std::string_view bytes);
std::string encode_u64_pair(std::uint64_t a, std::uint64_t b);
std::optional<std::pair<std::uint64_t, std::uint64_t>> decode_u64_pair(std::string_view bytes);

// A tuple of texts: each element with its NUL bytes escaped as 00 FF and closed by
// 00 01, so that a shorter element sorts before a longer one that extends it and
// the next element never bleeds into the comparison.
std::string encode_text_tuple(const std::vector<std::string_view>& parts);
std::optional<std::vector<std::string>> decode_text_tuple(std::string_view bytes);

}  // namespace didiz::storage::meta
