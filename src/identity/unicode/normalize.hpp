#pragma once
// Canonical normalization (NFD, NFC), full default case folding and the canonical
// caseless form of text, over the generated tables of ucd_tables.hpp (case folding
// of Unicode 16.0.0, normalization of Unicode 17.0.0). No compatibility mappings
// are applied anywhere.
//
// Stateless free functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace didiz::identity::unicode {

// The canonical combining class of `cp` (0 for starters and unassigned points).
unsigned combining_class(char32_t cp);

// Canonical decomposition with canonical ordering (NFD).
std::u32string nfd(std::u32string_view text);
// Canonical decomposition followed by canonical composition (NFC).
std::u32string nfc(std::u32string_view text);
// Full default case folding: statuses C and F, never the Turkic T mappings.
std::u32string case_fold(std::u32string_view text);
// NFC(case_fold(NFD(text))): the composed form of canonical caseless matching
// (Unicode definition D145); two texts match caselessly exactly when these agree.
std::u32string canonical_caseless(std::u32string_view text);

// The same over UTF-8: nothing when `text` is not well-formed UTF-8.
std::optional<std::string> canonical_caseless_utf8(std::string_view text);

// True for the characters with the White_Space property: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t cp);

// `text` without the White_Space characters at either end. Bytes that are not
// well-formed UTF-8 count as non-space and stay.
std::string_view trim_white_space(std::string_view text);

// Conversions used around the u32 forms; decoding fails on ill-formed UTF-8.
std::optional<std::u32string> utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

}  // namespace didiz::identity::unicode
