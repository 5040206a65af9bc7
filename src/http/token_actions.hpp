#pragma once
// The `actions` list of a token-creation body, and the field visibility filter
// of the administrative read views.
//
// read_token_actions accepts a JSON array whose elements are the strings
// "read", "write", "delete", or an object with exactly one such member whose
// value is null ({"write": null}); order and repetitions are kept. Anything
// else fails naming the offending text and the three accepted names.
//
// visible_fields keeps the candidate fields whose class (0 to 3, two
// permission bits) the grant holds, and writes them as one compact JSON object
// in ascending byte order of the names.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/value.hpp"
#include "core/error.hpp"
#include "identity/acl.hpp"

namespace didiz::http {

core::Result<std::vector<identity::AclAction>> read_token_actions(const core::codec::Value& value);
core::Result<std::vector<identity::AclAction>> read_token_actions_json(std::string_view json);

struct CandidateField {
  std::string_view name;
  core::codec::Value value;
  std::uint8_t visibility = 0;  // 0 to 3
};

// REQUIRES: distinct names.
std::string visible_fields(std::span<const CandidateField> fields, std::uint8_t grant);

}  // namespace didiz::http
