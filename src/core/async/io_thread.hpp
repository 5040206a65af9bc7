#pragma once
// Marks the threads that run the I/O event loop, so that blocking work can
// refuse to run on them.
//
// The serve loop (and any test that runs an io_context) holds an IoThreadMark
// on each thread for as long as it runs the loop. Blocking operations (a
// metadata write transaction, a blocking channel send) call
// forbid_on_io_thread() first: in builds with assertions (NDEBUG not defined:
// the debug and test builds) it stops the process with "<what> must not run
// on an I/O thread" when the calling thread is marked; release builds only
// answer the question through on_io_thread().
//
// Thread-safety: the mark is thread-local; all functions may be called from
// any thread.

#include <string_view>

namespace didiz::core::async {

class IoThreadMark {
 public:
  IoThreadMark();
  ~IoThreadMark();
  IoThreadMark(const IoThreadMark&) = delete;
  IoThreadMark& operator=(const IoThreadMark&) = delete;

 private:
  bool previous_;
};

// True while the calling thread holds an IoThreadMark.
bool on_io_thread();

// Stops the process when `what` is attempted on an I/O thread (builds with
// assertions only).
void forbid_on_io_thread(std::string_view what);

}  // namespace didiz::core::async
