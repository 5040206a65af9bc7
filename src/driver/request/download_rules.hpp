#pragma once
// The conditional and range rules shared by artifact downloads:
// Last-Modified, If-Modified-Since, Range with If-Range, and the 416 answer.
//
// Times compare at whole seconds, the precision of HTTP dates; an entity tag
// compares byte for byte (a weak tag never equals a strong one). Parsing the
// range set itself is the caller's.
//
// Thread-safety: pure functions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/headers.hpp"
#include "core/http/response.hpp"

namespace didiz::driver::request {

// The earlier of `modified` and `now`, truncated to the second, never before
// the epoch: what to announce as Last-Modified (Unix seconds).
std::int64_t last_modified_second(std::chrono::system_clock::time_point modified,
                                  std::chrono::system_clock::time_point now);

// True when `if_modified_since` (any of the three HTTP-date forms) is at or
// after `last_modified`; an unreadable value is false.
bool not_modified_since(std::string_view if_modified_since, std::int64_t last_modified);

// The Range text to honour: only one visible-ASCII Range header, and, when
// If-Range is present, one If-Range equal to `entity_tag`.
std::optional<std::string> effective_range_header(const core::http::HeaderMap& headers, std::string_view entity_tag);

// 416 with `accept-ranges: bytes`, `content-range: bytes */<size>`, no body.
core::http::Response range_not_satisfiable(std::uint64_t size);

}  // namespace didiz::driver::request
