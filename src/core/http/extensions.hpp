#pragma once
// Typed request extensions: at most one value per type, put there by the front
// end (the peer's socket address), the router (the matched template) and the
// layers (client address, caller, body limit) for later steps to read.
//
// Values may be move-only. Thread-safety: owned by the request; not
// synchronised.

#include <memory>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace didiz::core::http {

class Extensions {
 public:
  Extensions() = default;
  Extensions(Extensions&&) noexcept = default;
  Extensions& operator=(Extensions&&) noexcept = default;

  // Stores `value`, replacing a value of the same type; answers the stored value.
  template <class T>
  T& insert(T value) {
    if (T* existing = get<T>()) {
      *existing = std::move(value);
      return *existing;
    }
    auto holder = std::make_unique<Holder<T>>(std::move(value));
    T& ref = holder->value;
    slots_.emplace_back(std::type_index(typeid(T)), std::move(holder));
    return ref;
  }

  // The stored value of type T, or nullptr.
  template <class T>
  T* get() {
    for (auto& [type, slot] : slots_) {
      if (type == std::type_index(typeid(T))) return &static_cast<Holder<T>*>(slot.get())->value;
    }
    return nullptr;
  }
  template <class T>
  const T* get() const {
    return const_cast<Extensions*>(this)->get<T>();
  }

  // Takes the value of type T out.
  template <class T>
  std::optional<T> remove() {
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->first == std::type_index(typeid(T))) {
        std::optional<T> out(std::move(static_cast<Holder<T>*>(it->second.get())->value));
        slots_.erase(it);
        return out;
      }
    }
    return std::nullopt;
  }

  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    virtual ~Slot() = default;
  };
  template <class T>
  struct Holder final : Slot {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };
  std::vector<std::pair<std::type_index, std::unique_ptr<Slot>>> slots_;
};

}  // namespace didiz::core::http
