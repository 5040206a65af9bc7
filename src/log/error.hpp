#pragma once
// The logging component's failures, each kind with its operator-facing text,
// converted into core::Error at the component's boundary.
//
// Thread-safety: pure functions.

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace didiz::log {

enum class LogErrorKind {
  InvalidLevel,         // "invalid log level"; cause: the directive's parse error
  JournaldUnavailable,  // "the journald log sink is only available on Linux"
  SyslogUnavailable,    // "the syslog log sink requires a Unix platform"
  FileSinkWithoutPath,  // "file sink without a path"
  MissingFilePath,      // "log sink 'file' requires a log file path (--log-file or log.file)"
  NoFileName,           // "log file path has no file name"
  FileNameNotUnicode,   // "log file name is not valid Unicode"
  CreateDirectory,      // "create log directory"; cause: the system error
  OpenFile,             // "open log file"; cause: the system error
  StartWriter,          // "start the log writer thread"; cause: the system error
  AlreadyInstalled,     // "failed to set global default subscriber"
};

std::string_view log_error_text(LogErrorKind kind);
// The kind string that callers test with Error::chain_has_kind.
std::string_view log_error_kind(LogErrorKind kind);

// The error of `kind`; `detail` (a path) follows the text after a space.
core::Error log_error(LogErrorKind kind, std::string_view detail = {});
core::Error log_error(LogErrorKind kind, std::string_view detail, core::Error cause);

}  // namespace didiz::log
