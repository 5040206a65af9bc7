#include "core/env/sys_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace didiz::core::env {

SysError SysError::from_errno(int code, std::filesystem::path path) { return SysError(code, {}, std::move(path)); }

SysError SysError::custom(int code, std::string text, std::filesystem::path path) {
  return SysError(code, std::move(text), std::move(path));
}

std::string SysError::text() const {
  if (!text_.empty()) return text_;
  char buf[256];
  // GNU strerror_r returns the text (which may or may not be `buf`).
  const char* s = ::strerror_r(code_, buf, sizeof buf);
  return fmt::format("{} (os error {})", s, code_);
}

std::string SysError::message() const {
  if (path_.empty()) return text();
  return fmt::format("{} at path \"{}\"", text(), path_.string());
}

core::Error SysError::to_error() const { return core::Error(message(), "env.os"); }

}  // namespace didiz::core::env
