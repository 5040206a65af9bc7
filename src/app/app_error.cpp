#include "app/app_error.hpp"

namespace didiz::app {

std::string_view kind_name(AppErrorKind kind) {
  switch (kind) {
    case AppErrorKind::kNotBuilt: return "app.not_built";
  }
  return "app";
}

core::Error not_built(std::string_view command, std::string_view missing) {
  return core::Error(std::string(command) + ": " + std::string(missing) + " is not built yet",
                     std::string(kind_name(AppErrorKind::kNotBuilt)));
}

}  // namespace didiz::app
