#include "core/async/blocking_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace didiz::core::async {

class BlockingPool::Impl {
 public:
  explicit Impl(Options options) {
    std::size_t count = options.threads == 0 ? 1 : options.threads;
    std::string name = options.thread_name.substr(0, 15);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        work();
      });
    }
  }

  ~Impl() {
    shutdown();
    for (auto& t : threads_) t.join();
  }

  void submit(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return;
      }
    }
    // Refused: destroying the job unrun tells its handle it was cancelled.
    job = nullptr;
  }

  void shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }

  std::size_t threads() const { return threads_.size(); }

 private:
  void work() {
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to finish
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

BlockingPool::BlockingPool(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

BlockingPool::~BlockingPool() = default;

void BlockingPool::shutdown() { impl_->shutdown(); }

std::size_t BlockingPool::threads() const { return impl_->threads(); }

void BlockingPool::submit(std::move_only_function<void()> job) { impl_->submit(std::move(job)); }

}  // namespace didiz::core::async
