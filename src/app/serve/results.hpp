#pragma once
// Folding the outcomes of the server run's named activities, and logging how
// each stopped resource ended.
//
// combine_named_results: no failure gives success; exactly one failure is
// returned unchanged; several give one new error whose message is, for each
// failure in order, its name, ": " and the error with its causes (each after
// ": "), the parts joined by "; ".
//
// log_resource_shutdown: INFO "resource shutdown completed" with `resource`,
// or ERROR "resource shutdown failed" with `resource` and `error` (the
// outermost message only), target didiz::process.
//
// Thread-safety: pure functions; logging may run on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace didiz::app::serve {

using NamedResult = std::pair<std::string, core::Status>;

core::Status combine_named_results(std::vector<NamedResult> results);

void log_resource_shutdown(std::string_view resource, const core::Status& outcome);

}  // namespace didiz::app::serve
