#include "storage/blob/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/quote.hpp"

namespace didiz::storage::blob {

namespace {

IoErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
    case EADDRINUSE:
      return IoErrorKind::AlreadyExists;
    case EWOULDBLOCK:
      return IoErrorKind::WouldBlock;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case EINTR:
      return IoErrorKind::Interrupted;
    default:
      return IoErrorKind::Other;
  }
}

}  // namespace

IoError IoError::from_errno(int err) {
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return IoError(kind_of_errno(err), err, fmt::format("{} (os error {})", text, err));
}

IoError IoError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return custom(IoErrorKind::Other, ec.message());
}

IoError IoError::custom(IoErrorKind kind, std::string message) { return IoError(kind, 0, std::move(message)); }

IoError IoError::with_path(const std::filesystem::path& path) const& {
  IoError copy = *this;
  return std::move(copy).with_path(path);
}

IoError IoError::with_path(const std::filesystem::path& path) && {
  message_ = fmt::format("{} at path {}", message_, core::debug_quote(path.string()));
  return std::move(*this);
}

std::string_view IoError::kind_name() const {
  switch (kind_) {
    case IoErrorKind::NotFound:
      return "io.not_found";
    case IoErrorKind::PermissionDenied:
      return "io.permission_denied";
    case IoErrorKind::AlreadyExists:
      return "io.already_exists";
    case IoErrorKind::WouldBlock:
      return "io.would_block";
    case IoErrorKind::InvalidInput:
      return "io.invalid_input";
    case IoErrorKind::InvalidData:
      return "io.invalid_data";
    case IoErrorKind::UnexpectedEof:
      return "io.unexpected_eof";
    case IoErrorKind::WriteZero:
      return "io.write_zero";
    case IoErrorKind::Interrupted:
      return "io.interrupted";
    case IoErrorKind::Other:
      break;
  }
  return "io.other";
}

core::Error IoError::to_error() const { return core::Error(message_, std::string(kind_name())); }

std::unexpected<IoError> last_io_error() { return std::unexpected(IoError::from_errno(errno)); }

IoError didiz_convert_error(core::env::SysError&& e, std::type_identity<IoError>) {
  IoError out = IoError::from_errno(e.code());
  if (e.is_custom()) out = IoError::custom(out.kind(), e.text());
  if (!e.path().empty()) out = std::move(out).with_path(e.path());
  return out;
}

}  // namespace didiz::storage::blob
