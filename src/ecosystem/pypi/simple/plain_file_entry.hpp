#pragma once
// A quick reader for the flat form most file entries of a project page take:
// the known members once each, ASCII strings without escapes, unsigned
// integer sizes, booleans, digest objects and the null provenance.
//
// When it answers, the answer is what read_incoming_file gives for the same
// text (digests normalised too). Anything else (an escape, a non-ASCII
// byte, an unknown or repeated member, a null where a string goes, a number
// with a sign, fraction or exponent, malformed text) is declined, and the
// caller reads the entry with read_incoming_file, which also explains any
// fault.
//
// Stateless; safe from any thread.

#include <optional>
#include <string_view>

#include "ecosystem/pypi/simple/incoming_file.hpp"

namespace didiz::pypi {

// The entry `json` holds (only blanks may follow), or nothing when it is not
// of the flat form read here.
std::optional<IncomingFile> read_plain_file_entry(std::string_view json);

}  // namespace didiz::pypi
