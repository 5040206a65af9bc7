#pragma once
// The clock that stamps events and picks the day of the log file is the
// process's one clock (core/env/clock.hpp); tests set it instead of waiting
// for a run across UTC midnight.

#include "core/env/clock.hpp"

namespace didiz::log {

using core::env::Clock;
using core::env::system_clock;

}  // namespace didiz::log
