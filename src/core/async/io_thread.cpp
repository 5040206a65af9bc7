#include "core/async/io_thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace didiz::core::async {

namespace {
thread_local bool marked = false;
}

IoThreadMark::IoThreadMark() : previous_(marked) { marked = true; }

IoThreadMark::~IoThreadMark() { marked = previous_; }

bool on_io_thread() { return marked; }

void forbid_on_io_thread(std::string_view what) {
#ifndef NDEBUG
  if (marked) {
    std::fprintf(stderr, "%.*s must not run on an I/O thread\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
#else
  (void)what;
#endif
}

}  // namespace didiz::core::async
