#pragma once
// The drain state of one listener: which connections are idle between
// requests, and whether the listener is stopping.
//
// A connection enters idle before it waits for a request head and leaves it
// once a head has arrived. stop() marks the listener stopping and runs the
// closer of every idle connection at once (each closer posts to its own
// connection's strand); connections busy with a request finish it and then
// close, because enter_idle() refuses once stopping.
//
// Thread-safety: all methods may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace didiz::http::server {

class DrainControl {
 public:
  using Closer = std::function<void()>;

  // A fresh connection id.
  std::uint64_t next_id() { return next_.fetch_add(1); }
  // Registers `id` as idle with its closer; false when the listener is stopping
  // (the connection should close instead of waiting).
  bool enter_idle(std::uint64_t id, Closer closer);
  void leave_idle(std::uint64_t id);
  // Idempotent.
  void stop();
  bool stopping() const { return stopping_.load(); }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Closer> idle_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> next_{1};
};

}  // namespace didiz::http::server
