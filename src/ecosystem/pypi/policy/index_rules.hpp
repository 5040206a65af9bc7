#pragma once
// Recording a named rule in an index's policy settings (the fallback mode, the
// remote-metadata mode...), which resolution and serving read back by name.
//
// Pure function; safe from any thread.

#include <string_view>

#include "ecosystem/pypi/policy/publication_policy.hpp"

namespace didiz::pypi {

// The policy with `name` set to `value` (a later value replaces an earlier
// one); nothing else changes. Empty names and values are kept like any text.
IndexPolicy set_index_rule(IndexPolicy policy, std::string_view name, std::string_view value);

}  // namespace didiz::pypi
