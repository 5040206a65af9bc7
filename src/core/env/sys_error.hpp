#pragma once
// SysError: the failure of one operating-system call made through core::env,
// with the errno it came from and the path it concerned.
//
// Displays as the system's text and " (os error N)", then ` at path "..."`
// when a path is known; an error env makes itself (a file over a read bound)
// carries its own text and errno 0 or the closest errno.
//
// Thread-safety: plain value.

#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace didiz::core::env {

class SysError {
 public:
  // The error of a failed call, from its errno.
  static SysError from_errno(int code, std::filesystem::path path = {});
  // An error env reports itself, with its own text.
  static SysError custom(int code, std::string text, std::filesystem::path path = {});

  int code() const { return code_; }
  // The text was given by env (not the system's text for code()).
  bool is_custom() const { return !text_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // Without the path.
  std::string text() const;
  // With the path, when known.
  std::string message() const;
  // Kind "env.os" with message().
  core::Error to_error() const;

 private:
  SysError(int code, std::string text, std::filesystem::path path)
      : code_(code), text_(std::move(text)), path_(std::move(path)) {}
  int code_;
  std::string text_;  // empty: the system's text for code_
  std::filesystem::path path_;
};

template <class T>
using SysResult = std::expected<T, SysError>;

}  // namespace didiz::core::env
