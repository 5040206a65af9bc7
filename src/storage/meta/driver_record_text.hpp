#pragma once
// The text of an ecosystem row of the driver table: the adapters store their
// records as UTF-8 text and refuse a value that is not, naming the row.
//
// Pure function; safe from any thread.

#include <string_view>

#include "storage/meta/error.hpp"

namespace didiz::storage::meta {

// `value` itself when it is valid UTF-8; otherwise MetaError::driver_record_utf8
// naming `key` ("driver record \"...\" is not UTF-8").
MetaResult<std::string_view> decode_driver_record_text(std::string_view key, std::string_view value);

}  // namespace didiz::storage::meta
