#pragma once
// The debug-quoted form in which messages show a text that a user supplied, so
// that quotes, control characters and invisible characters inside it cannot
// disguise where the text begins and ends.
//
// Stateless free function; safe from any thread.

#include <string>
#include <string_view>

namespace didiz::core {

// The text between double quotes, with each backslash and double quote preceded
// by a backslash; NUL, tab, carriage return and line feed written as \0, \t, \r,
// \n; every other non-printable character (controls, format characters,
// separators other than the plain space, private-use and unassigned code points)
// and every grapheme-extending (combining) character as \u{<lower-case hex>};
// everything else unchanged. A byte that is not part of well-formed UTF-8 is
// written as \x<two lower-case hex digits>, so that no input is hidden or
// silently replaced.
std::string debug_quote(std::string_view text);

}  // namespace didiz::core
