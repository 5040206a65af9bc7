#include "app/serve/results.hpp"

#include "log/log.hpp"

namespace didiz::app::serve {

core::Status combine_named_results(std::vector<NamedResult> results) {
  std::vector<NamedResult*> failed;
  for (auto& r : results)
    if (!r.second) failed.push_back(&r);
  if (failed.empty()) return {};
  if (failed.size() == 1) return std::move(failed.front()->second);
  std::string text;
  for (const NamedResult* r : failed) {
    if (!text.empty()) text += "; ";
    text += r->first;
    for (const auto& part : r->second.error().chain()) {
      text += ": ";
      text += part;
    }
  }
  return std::unexpected(core::Error(std::move(text)));
}

void log_resource_shutdown(std::string_view resource, const core::Status& outcome) {
  if (outcome) {
    DIDIZ_INFO("didiz::process", "resource shutdown completed", {"resource", resource});
  } else {
    DIDIZ_ERROR("didiz::process", "resource shutdown failed", {"resource", resource},
                {"error", outcome.error().message()});
  }
}

}  // namespace didiz::app::serve
