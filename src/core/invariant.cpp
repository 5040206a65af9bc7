
#include <cstdio>
#include <cstdlib>

#include "core/invariant.hpp"


namespace didiz::core {

void invariant_failed(std::string_view text) {
  std::fprintf(stderr, "invariant failed: %.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace didiz::core
