#pragma once
// The CSV dialect of wheel RECORD files: comma-separated, double-quoted fields
// with "" for a quote, records ending at CR, LF or CRLF, empty lines skipped, a
// leading UTF-8 byte-order mark ignored, every record as wide as the first and
// valid UTF-8. Malformed quoting is never an error (text after a closing
// quote stays in the field); the two failures carry the positions that tell a
// publisher where the fault is.
//
// Stateless; safe from any thread.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace didiz::pypi {

// Calls `row` with each record's fields in order until it returns false.
// Fails with the reader's text ("CSV error: record ..." for a width
// mismatch, "CSV parse error: record ..." for invalid UTF-8).
core::Status read_record_csv(std::string_view data, const std::function<bool(std::vector<std::string>&)>& row);

}  // namespace didiz::pypi
