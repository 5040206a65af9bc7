#pragma once
// The file sink's background writer: emitting threads hand finished lines to a
// bounded in-memory queue and return at once; one writer thread takes them off in
// queue order and writes them to a LineWriter (the daily file). No emitting
// thread ever waits for the disk: when the queue holds kFileQueueLines lines,
// further lines are dropped.
//
// Dropped lines are never a silent loss: every dropped line is counted, and once
// the queue has drained the writer thread writes one warning line saying how many
// were dropped (made by the `drop_warning` callback in the sink's format), so a
// gap in, say, the security events shows in the file itself. dropped_total()
// keeps the running count.
//
// Failures to write the file cannot be logged through the pipeline that failed;
// the writer reports the first failure of a run of failures on standard error
// and counts the lines as lost.
//
// Thread-safety: push() from any thread; shutdown() from the owner, once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "log/rolling_file.hpp"

namespace didiz::log {

inline constexpr std::size_t kFileQueueLines = 128'000;

class NonBlockingWriter {
 public:
  // Builds the warning line (with its line feed) for `dropped` lost lines.
  using DropWarning = std::function<std::string(std::uint64_t dropped)>;

  // Starts the writer thread (named `thread_name`). Fails when the thread
  // cannot be started.
  static core::Result<std::shared_ptr<NonBlockingWriter>> start(std::unique_ptr<LineWriter> out,
                                                                DropWarning drop_warning,
                                                                std::size_t capacity = kFileQueueLines,
                                                                const char* thread_name = "didiz-log-file");
  ~NonBlockingWriter();

  // Queues one line (with its line feed). False when it was dropped: the queue
  // was full or the writer has shut down.
  bool push(std::string line);

  // Lines dropped since start.
  std::uint64_t dropped_total() const { return dropped_total_.load(std::memory_order_relaxed); }

  // Tells the thread to write out what is queued and waits up to `wait` for it.
  // Lines pushed afterwards are dropped. If the thread has not finished in time
  // it is left to finish on its own; it owns what it uses.
  void shutdown(std::chrono::milliseconds wait);

 private:
  struct State;
  explicit NonBlockingWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
  std::atomic<std::uint64_t> dropped_total_{0};
  bool shut_down_ = false;
};

}  // namespace didiz::log
