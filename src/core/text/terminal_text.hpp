#pragma once
// Text on its way to an operator's terminal: a value that came from a file, the
// environment or the store must not be able to move the cursor, clear the
// screen or split a line of tab-separated output.
//
// Stateless free functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace didiz::core::text {

// True for a control character (Unicode general category Cc: U+0000 to U+001F
// and U+007F to U+009F).
bool is_control(char32_t cp);

// True when `text` holds no control character (it need not be valid UTF-8 for
// the check: only well-formed code points are judged).
bool has_control(std::string_view text);

// What escape_controls leaves as it is.
struct KeptControls {
  bool line_feed = false;
  bool tab = false;
};

// `text` with every control character but the kept ones written as \u{hex}
// (lower-case, ESC is \u{1b}), and every byte outside well-formed UTF-8 as
// \xHH; everything else unchanged.
std::string escape_controls(std::string_view text, KeptControls keep = {});

// `text` with every line longer than `max_chars` code points cut to its first
// `max_chars` followed by " ... (N more characters)" ("character" for one).
std::string cut_long_lines(std::string_view text, std::size_t max_chars);

// The first `n` code points of `text` (all of it when shorter); an ill-formed
// byte counts as one.
std::string_view first_code_points(std::string_view text, std::size_t n);
// The last `n` code points of `text`, counted the same way.
std::string_view last_code_points(std::string_view text, std::size_t n);
// The number of code points of `text`, counted the same way.
std::size_t count_code_points(std::string_view text);

}  // namespace didiz::core::text
