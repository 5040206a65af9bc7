#pragma once
// RetentionPermits: at most `limit` (2) retention plans or exports per
// repository at once. try_acquire() never waits; a RetentionPermit returns its
// place when destroyed, wherever that happens (an export moves its permit
// onto the blocking-pool thread that streams the plan).
//
// Thread-safety: all methods may be called from any thread.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::driver::retention {

inline constexpr std::size_t kRetentionPermitLimit = 2;

class RetentionPermits;

class RetentionPermit {
 public:
  RetentionPermit(RetentionPermit&&) noexcept = default;
  RetentionPermit& operator=(RetentionPermit&&) = delete;
  RetentionPermit(const RetentionPermit&) = delete;
  ~RetentionPermit();
  const std::string& repository() const { return repository_; }

 private:
  friend class RetentionPermits;
  RetentionPermit(std::string repository, std::shared_ptr<RetentionPermits> registry)
      : repository_(std::move(repository)), registry_(std::move(registry)) {}
  std::string repository_;
  std::shared_ptr<RetentionPermits> registry_;
};

class RetentionPermits : public std::enable_shared_from_this<RetentionPermits> {
 public:
  static std::shared_ptr<RetentionPermits> make(std::size_t limit = kRetentionPermitLimit) {
    return std::shared_ptr<RetentionPermits>(new RetentionPermits(limit));
  }
  // A permit for `repository` while fewer than `limit` are held; none otherwise.
  std::optional<RetentionPermit> try_acquire(std::string_view repository);
  std::size_t held(std::string_view repository) const;
  std::size_t limit() const { return limit_; }

 private:
  friend class RetentionPermit;
  explicit RetentionPermits(std::size_t limit) : limit_(limit) {}
  void release(const std::string& repository);

  std::size_t limit_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t, std::less<>> held_;
};

}  // namespace didiz::driver::retention
