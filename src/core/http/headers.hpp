#pragma once
// The header fields of a request or response, in the order they were added.
//
// Names are compared without regard to ASCII case and stored in lower case
// (HTTP/2 requires it; HTTP/1.1 front ends lower-case what they read). Values
// are kept as received, as bytes: checking that a value is visible ASCII is
// the reader's decision, since some readers must tell such values apart. A
// name may occur on several lines; all() gives them in order.
//
// Thread-safety: a plain value; not synchronised.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::core::http {

class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;  // lower-case name, value

  // Adds one more line named `name`.
  void append(std::string_view name, std::string value);
  // Replaces every line named `name` by one.
  void set(std::string_view name, std::string value);
  // Removes every line named `name`; true when one was there.
  bool remove(std::string_view name);

  // The first line's value, or none.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// True when every byte is a tab or lies in 0x20..0x7E.
bool is_visible_ascii(std::string_view value);

}  // namespace didiz::core::http
