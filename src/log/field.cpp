#include "log/field.hpp"

#include <fmt/format.h>

namespace didiz::log {

std::string_view Value::text() const {
  if (const auto* sv = std::get_if<std::string_view>(&v_)) return *sv;
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return {};
}

Value Value::to_owned() const {
  if (const auto* sv = std::get_if<std::string_view>(&v_)) return Value(std::string(*sv));
  return *this;
}

void append_plain(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, double>) {
          fmt::format_to(std::back_inserter(out), "{}", v);
        } else {
          const fmt::format_int digits(v);
          out.append(digits.data(), digits.size());
        }
      },
      value.storage());
}

std::string plain_text(const Value& value) {
  std::string out;
  append_plain(out, value);
  return out;
}

}  // namespace didiz::log
