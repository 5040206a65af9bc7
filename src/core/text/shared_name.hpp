#pragma once
// SharedName: an immutable name that is either a static string or one shared
// heap copy, so a name taken from configuration can key many maps without being
// copied again. Equality, ordering, hashing and display use the text alone: a
// static and a shared copy of one text are the same key.
//
// Immutable after construction; copies share the text; safe from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::core::text {

class SharedName {
 public:
  // REQUIRES: `text` outlives every copy (string literals).
  static SharedName from_static(std::string_view text) { return SharedName(text, nullptr); }
  static SharedName copy_of(std::string_view text) {
    auto owned = std::make_shared<const std::string>(text);
    std::string_view view(*owned);
    return SharedName(view, std::move(owned));
  }

  std::string_view view() const { return view_; }
  std::string str() const { return std::string(view_); }

  friend bool operator==(const SharedName& a, const SharedName& b) { return a.view_ == b.view_; }
  friend auto operator<=>(const SharedName& a, const SharedName& b) { return a.view_ <=> b.view_; }
  friend bool operator==(const SharedName& a, std::string_view b) { return a.view_ == b; }

 private:
  SharedName(std::string_view view, std::shared_ptr<const std::string> owned)
      : view_(view), owned_(std::move(owned)) {}

  std::string_view view_;
  std::shared_ptr<const std::string> owned_;
};

// A non-empty text of a-z, 0-9 and '-' only (ecosystem names and the like)
// becomes a SharedName; anything else fails with "not a lowercase name: <text>"
// (kind "text.lowercase_name").
core::Result<SharedName> parse_lowercase_name(std::string_view text);

}  // namespace didiz::core::text

template <>
struct std::hash<didiz::core::text::SharedName> {
  std::size_t operator()(const didiz::core::text::SharedName& n) const noexcept {
    return std::hash<std::string_view>{}(n.view());
  }
};
