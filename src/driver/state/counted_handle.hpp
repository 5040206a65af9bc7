#pragma once
// A reference-counted handle that, unlike std::shared_ptr, can tell whether
// any weak reference exists.
//
// The serving core may be changed by install steps only while nobody else
// can reach it: one strong reference (the owner's) and no weak one. The
// standard shared pointer keeps its weak count to itself, so the core lives
// behind this handle instead. The counting follows the usual scheme: the weak
// count includes one share held collectively by the strong references, so the
// control block goes when the last reference of either kind goes, and the
// value when the last strong one goes.
//
// Thread-safety: copies may be made, dropped and locked on any threads at
// once. is_unique() is meaningful to the one holder that could make a new
// reference, which is what install steps rely on.

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace didiz::driver::state {

template <class T>
class WeakHandle;

template <class T>
class CountedHandle {
 public:
  template <class... Args>
  static CountedHandle make(Args&&... args) {
    auto* b = new Block();
    b->value.emplace(std::forward<Args>(args)...);
    return CountedHandle(b);
  }

  CountedHandle(const CountedHandle& o) : b_(o.b_) {
    if (b_) b_->strong.fetch_add(1, std::memory_order_relaxed);
  }
  CountedHandle(CountedHandle&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  CountedHandle& operator=(CountedHandle o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~CountedHandle() { drop(); }

  T& operator*() const { return *b_->value; }
  T* operator->() const { return &*b_->value; }
  T* get() const { return b_ ? &*b_->value : nullptr; }
  explicit operator bool() const { return b_ != nullptr; }

  std::size_t strong_count() const { return b_ ? b_->strong.load(std::memory_order_acquire) : 0; }
  // Weak references, not counting the strong references' collective share.
  std::size_t weak_count() const {
    if (!b_) return 0;
    return b_->weak.load(std::memory_order_acquire) - 1;
  }
  // One strong reference (this one) and no weak reference.
  bool is_unique() const { return strong_count() == 1 && weak_count() == 0; }

  WeakHandle<T> downgrade() const;

 private:
  friend class WeakHandle<T>;
  struct Block {
    std::atomic<std::size_t> strong{1};
    std::atomic<std::size_t> weak{1};  // the strong references' share
    std::optional<T> value;
  };
  explicit CountedHandle(Block* b) : b_(b) {}

  void drop() {
    Block* b = std::exchange(b_, nullptr);
    if (!b) return;
    if (b->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b->value.reset();
      if (b->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
    }
  }

  Block* b_ = nullptr;
};

template <class T>
class WeakHandle {
 public:
  WeakHandle() = default;
  WeakHandle(const WeakHandle& o) : b_(o.b_) {
    if (b_) b_->weak.fetch_add(1, std::memory_order_relaxed);
  }
  WeakHandle(WeakHandle&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  WeakHandle& operator=(WeakHandle o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~WeakHandle() {
    Block* b = std::exchange(b_, nullptr);
    if (b && b->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
  }

  // A strong reference while the value lives, else none.
  std::optional<CountedHandle<T>> lock() const {
    if (!b_) return std::nullopt;
    std::size_t n = b_->strong.load(std::memory_order_relaxed);
    while (n != 0) {
      if (b_->strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        return CountedHandle<T>(b_);
      }
    }
    return std::nullopt;
  }

 private:
  friend class CountedHandle<T>;
  using Block = typename CountedHandle<T>::Block;
  explicit WeakHandle(Block* b) : b_(b) {}
  Block* b_ = nullptr;
};

template <class T>
WeakHandle<T> CountedHandle<T>::downgrade() const {
  if (b_) b_->weak.fetch_add(1, std::memory_order_relaxed);
  return WeakHandle<T>(b_);
}

}  // namespace didiz::driver::state
