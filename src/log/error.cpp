#include "log/error.hpp"

#include <string>

namespace didiz::log {

std::string_view log_error_text(LogErrorKind kind) {
  switch (kind) {
    case LogErrorKind::InvalidLevel: return "invalid log level";
    case LogErrorKind::JournaldUnavailable: return "the journald log sink is only available on Linux";
    case LogErrorKind::SyslogUnavailable: return "the syslog log sink requires a Unix platform";
    case LogErrorKind::FileSinkWithoutPath: return "file sink without a path";
    case LogErrorKind::MissingFilePath: return "log sink 'file' requires a log file path (--log-file or log.file)";
    case LogErrorKind::NoFileName: return "log file path has no file name";
    case LogErrorKind::FileNameNotUnicode: return "log file name is not valid Unicode";
    case LogErrorKind::CreateDirectory: return "create log directory";
    case LogErrorKind::OpenFile: return "open log file";
    case LogErrorKind::StartWriter: return "start the log writer thread";
    case LogErrorKind::AlreadyInstalled: return "failed to set global default subscriber";
  }
  return "logging failure";
}

std::string_view log_error_kind(LogErrorKind kind) {
  switch (kind) {
    case LogErrorKind::InvalidLevel: return "log.invalid_level";
    case LogErrorKind::JournaldUnavailable: return "log.journald_unavailable";
    case LogErrorKind::SyslogUnavailable: return "log.syslog_unavailable";
    case LogErrorKind::FileSinkWithoutPath: return "log.file_sink_without_path";
    case LogErrorKind::MissingFilePath: return "log.missing_file_path";
    case LogErrorKind::NoFileName: return "log.no_file_name";
    case LogErrorKind::FileNameNotUnicode: return "log.file_name_not_unicode";
    case LogErrorKind::CreateDirectory: return "log.create_directory";
    case LogErrorKind::OpenFile: return "log.open_file";
    case LogErrorKind::StartWriter: return "log.start_writer";
    case LogErrorKind::AlreadyInstalled: return "log.already_installed";
  }
  return "log.failure";
}

namespace {
std::string message(LogErrorKind kind, std::string_view detail) {
  std::string m(log_error_text(kind));
  if (!detail.empty()) {
    m += ' ';
    m += detail;
  }
  return m;
}
}  // namespace

core::Error log_error(LogErrorKind kind, std::string_view detail) {
  return core::Error(message(kind, detail), std::string(log_error_kind(kind)));
}

core::Error log_error(LogErrorKind kind, std::string_view detail, core::Error cause) {
  return core::Error(message(kind, detail), std::move(cause), std::string(log_error_kind(kind)));
}

}  // namespace didiz::log
