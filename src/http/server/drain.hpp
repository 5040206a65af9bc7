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
// Every connection is also registered as open for its whole life, with a
// closer that ends it whatever it is doing. close_all() stops the listener
// and runs those closers: the HTTPS listener closes its connections at once
// instead of draining them.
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
  // Registers a connection for its whole life; when the listener has already
  // closed everything, `closer` runs at once.
  void enter_open(std::uint64_t id, Closer closer);
  void leave_open(std::uint64_t id);
  // Idempotent.
  void stop();
  // stop(), then every open connection's closer (once).
  void close_all();
  bool stopping() const { return stopping_.load(); }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Closer> idle_;
  std::unordered_map<std::uint64_t, Closer> open_;
  bool closing_all_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> next_{1};
};

// Keeps a connection registered as open for the life of the object.
class OpenConnection {
 public:
  OpenConnection(DrainControl& drain, std::uint64_t id, DrainControl::Closer closer) : drain_(drain), id_(id) {
    drain_.enter_open(id_, std::move(closer));
  }
  ~OpenConnection() { drain_.leave_open(id_); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  DrainControl& drain_;
  std::uint64_t id_;
};

}  // namespace didiz::http::server
