#pragma once
// The TOML 1.1 document parser of the configuration file.
//
// Turns a document's text into the core's TOML value tree: tables with their
// keys in ascending byte order, and the byte range of every key and value, so
// that the typed reading of the sections can point at the offending text.
// Integers are kept to 128 bits. Syntax faults ("duplicate key", a bad escape,
// an unclosed array...) come back as a reading error with the range at fault.
//
// TOML 1.1 beyond 1.0: inline tables may span lines and end with a comma, basic
// strings take \e and \xHH, and the seconds of a time may be left out.
//
// Stateless; safe from any thread.

#include <expected>
#include <string_view>

#include "core/codec/decode_error.hpp"
#include "core/codec/toml_value.hpp"

namespace didiz::config::toml {

// The document's root table, or the first syntax fault with its byte range.
std::expected<core::codec::TomlValue, core::codec::DecodeError> parse_document(std::string_view text);

}  // namespace didiz::config::toml
