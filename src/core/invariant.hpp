#pragma once
// The one way to fail an invariant.
//
// invariant_failed() is for conditions the code itself rules out (a library
// refusing a fixed-size key, a value parsed a moment ago that no longer parses);
// never for input a client or an operator can send. It writes
// "invariant failed: <text>" to stderr and aborts the process, so the fault is
// seen at its cause and not as a wrong answer later. Thread-safe.

#include <string_view>

namespace didiz::core {

[[noreturn]] void invariant_failed(std::string_view text);

}  // namespace didiz::core
