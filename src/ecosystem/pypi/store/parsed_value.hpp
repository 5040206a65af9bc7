#pragma once
// Records that are read from an already parsed JSON value see a key repeated
// in the text the way a parsed object holds it: once, with its last value.
// The generic Value keeps every member, so readers fold it first.
//
// Pure function; safe from any thread.

#include "core/codec/value.hpp"

namespace didiz::pypi {

// `value` with every object, at any depth, holding each key once: at the
// place of its first occurrence, with the value of its last.
core::codec::Value last_of_repeated_keys(const core::codec::Value& value);

}  // namespace didiz::pypi
