#pragma once
// Operator-facing rendering of a configuration reading error.
//
// A reading error is shown with the place it happened: "TOML parse error at line
// L, column C", the numbered source line, a caret line under the offending text,
// then the message. Without a position the message is followed by "in `a.b.c`",
// the key path, so the operator can still find the key.
//
// Stateless free functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/decode_error.hpp"

namespace didiz::config::toml {

// 1-based line and column (in code points) of byte offset `offset` in `source`.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
LineColumn line_column(std::string_view source, std::size_t offset);

// The rendered error: with `span`, the positioned form ending with `message`;
// without it, `message` and the "in `...`" line (when `key_path` is not empty).
// The text ends with a line feed.
std::string render_error(std::string_view source, std::optional<core::codec::ByteRange> span,
                         std::string_view message, const std::vector<std::string>& key_path);

// The same for a reading error of a document whose text is `source`.
std::string render_error(std::string_view source, const core::codec::DecodeError& error);

}  // namespace didiz::config::toml
