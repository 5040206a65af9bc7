#pragma once
// An HTTP request method: one of the nine standard methods or an extension
// method (any RFC 9110 token, kept with its exact spelling).
//
// Methods are case-sensitive: "get" is an extension method, not GET.
//
// Thread-safety: an immutable value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::core::http {

class Method {
 public:
  enum class Kind : std::uint8_t { kGet, kHead, kPost, kPut, kPatch, kDelete, kOptions, kTrace, kConnect, kExtension };
  // The standard kinds, in slot order (kExtension excluded).
  static constexpr std::size_t kStandardCount = 9;

  // The method spelled `text`; none when it is not a token (empty, or a byte
  // outside the token characters).
  static std::optional<Method> parse(std::string_view text);
  static Method standard(Kind kind);  // REQUIRES: kind != kExtension

  static Method get() { return standard(Kind::kGet); }
  static Method head() { return standard(Kind::kHead); }
  static Method post() { return standard(Kind::kPost); }
  static Method put() { return standard(Kind::kPut); }
  static Method patch() { return standard(Kind::kPatch); }
  static Method del() { return standard(Kind::kDelete); }
  static Method options() { return standard(Kind::kOptions); }

  Kind kind() const { return kind_; }
  bool is_standard() const { return kind_ != Kind::kExtension; }
  // The method as sent: "GET", or the extension's own spelling.
  std::string_view text() const;

  friend bool operator==(const Method& a, const Method& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::kExtension || a.extension_ == b.extension_);
  }

 private:
  Method(Kind kind, std::string extension) : kind_(kind), extension_(std::move(extension)) {}
  Kind kind_ = Kind::kGet;
  std::string extension_;  // only for kExtension
};

// "GET", "HEAD", ... for a standard kind.
std::string_view standard_method_name(Method::Kind kind);

}  // namespace didiz::core::http
