#include "ecosystem/pypi/policy/index_rules.hpp"

#include <string>

namespace didiz::pypi {

IndexPolicy set_index_rule(IndexPolicy policy, std::string_view name, std::string_view value) {
  policy.settings.insert_or_assign(std::string(name), std::string(value));
  return policy;
}

}  // namespace didiz::pypi
