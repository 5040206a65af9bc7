#pragma once
// The character tests and splitting that the Python distribution rules share:
// Unicode white space for trimming metadata values and version texts, the
// alphabetic and numeric classes of contact addresses (ICU's property data),
// and the ASCII classes of names, tags and versions.
//
// Bytes that are not well-formed UTF-8 count as ordinary (non-space,
// non-alphanumeric) characters, so nothing is lost by trimming.
//
// Stateless free functions; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace didiz::pypi {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);
// True for characters that are Alphabetic or have a numeric type.
bool is_alphanumeric(char32_t cp);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

inline bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// The pieces between every `separator`, empty ones kept: "a--b" gives a, "", b.
std::vector<std::string_view> split_at(std::string_view text, char separator);

}  // namespace didiz::pypi
