#include "log/nonblocking_writer.hpp"

#include <cstdio>
#include <pthread.h>
#include <system_error>

#include "log/error.hpp"

namespace didiz::log {

struct NonBlockingWriter::State {
  std::unique_ptr<LineWriter> out;
  DropWarning drop_warning;
  std::size_t capacity = kFileQueueLines;

  std::mutex mutex;
  std::condition_variable wake;      // lines queued or closing
  std::condition_variable finished;  // the thread has written everything and stopped
  std::deque<std::string> queue;
  std::uint64_t dropped_unreported = 0;
  bool closing = false;
  bool done = false;
};

core::Result<std::shared_ptr<NonBlockingWriter>> NonBlockingWriter::start(std::unique_ptr<LineWriter> out,
                                                                          DropWarning drop_warning,
                                                                          std::size_t capacity,
                                                                          const char* thread_name) {
  auto state = std::make_shared<State>();
  state->out = std::move(out);
  state->drop_warning = std::move(drop_warning);
  state->capacity = capacity;
  std::shared_ptr<NonBlockingWriter> writer(new NonBlockingWriter(state));
  try {
    writer->thread_ = std::thread(&NonBlockingWriter::run, state);
  } catch (const std::system_error& e) {
    return std::unexpected(log_error(LogErrorKind::StartWriter, {}, core::Error(e.code().message())));
  }
  pthread_setname_np(writer->thread_.native_handle(), thread_name);
  return writer;
}

NonBlockingWriter::~NonBlockingWriter() {
  shutdown(std::chrono::seconds(5));
}

bool NonBlockingWriter::push(std::string line) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->closing && state_->queue.size() < state_->capacity) {
      state_->queue.push_back(std::move(line));
      state_->wake.notify_one();
      return true;
    }
    if (!state_->closing) ++state_->dropped_unreported;
  }
  dropped_total_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void NonBlockingWriter::run(std::shared_ptr<State> state) {
  std::deque<std::string> batch;
  bool failing = false;
  const auto write = [&](std::string_view bytes) {
    auto written = state->out->write(bytes);
    if (!written && !failing) {
      std::fprintf(stderr, "didiz: log lines lost: %s\n", written.error().chain().back().c_str());
    }
    failing = !written;
  };
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return !state->queue.empty() || state->closing || state->dropped_unreported > 0; });
    batch.swap(state->queue);
    const bool closing = state->closing;
    // The queue is drained now: the warning follows the lines that were kept, so
    // it sits where the gap is.
    const std::uint64_t dropped = std::exchange(state->dropped_unreported, 0);
    lock.unlock();
    std::string chunk;
    for (std::string& line : batch) {
      // Gather lines into larger writes; each write still holds whole lines.
      chunk += line;
      if (chunk.size() >= 64 * 1024) {
        write(chunk);
        chunk.clear();
      }
    }
    if (!chunk.empty()) write(chunk);
    batch.clear();
    if (dropped > 0 && state->drop_warning) write(state->drop_warning(dropped));
    lock.lock();
    if (closing && state->queue.empty()) break;
  }
  state->done = true;
  state->finished.notify_all();
}

void NonBlockingWriter::shutdown(std::chrono::milliseconds wait) {
  if (shut_down_) return;
  shut_down_ = true;
  bool finished = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_one();
    finished = state_->finished.wait_for(lock, wait, [&] { return state_->done; });
  }
  if (!thread_.joinable()) return;
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace didiz::log
