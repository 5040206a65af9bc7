#pragma once
// IoError: the failure of one operating-system file operation, as the blob store
// carries it inside its own errors.
//
// An IoError has a kind (the few situations callers treat differently: a missing
// file, an existing name, a lock held elsewhere...), the errno it came from (0 for
// errors the store makes itself, such as "too many temporary files exist") and a
// display text. OS errors display as the system's text followed by
// " (os error N)"; a path attached by with_path() follows as " at path \"...\"".
//
// Thread-safety: plain value.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "core/env/sys_error.hpp"
#include "core/error.hpp"

namespace didiz::storage::blob {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Other,
};

class IoError {
 public:
  // The error of a failed system call, from its errno.
  static IoError from_errno(int err);
  static IoError from_error_code(const std::error_code& ec);
  // An error the store reports itself, with its own text.
  static IoError custom(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }
  const std::string& message() const { return message_; }

  // The same error naming the path it concerned.
  IoError with_path(const std::filesystem::path& path) const&;
  IoError with_path(const std::filesystem::path& path) &&;

  // Kind "io.<kind>" (e.g. "io.not_found") with the display text.
  core::Error to_error() const;
  std::string_view kind_name() const;

 private:
  IoError(IoErrorKind kind, int os_code, std::string message)
      : kind_(kind), os_code_(os_code), message_(std::move(message)) {}
  IoErrorKind kind_ = IoErrorKind::Other;
  int os_code_ = 0;
  std::string message_;
};

template <class T>
using IoResult = std::expected<T, IoError>;
using IoStatus = std::expected<void, IoError>;

// The errno of the last failed call as an unexpected IoError.
std::unexpected<IoError> last_io_error();

// The failure of a call made through core::env, with its path when it names one.
IoError didiz_convert_error(core::env::SysError&& e, std::type_identity<IoError>);

}  // namespace didiz::storage::blob
