#include "log/init.hpp"

#include <cstdlib>

#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "log/error.hpp"
#include "log/file_sink.hpp"
#include "log/journald_sink.hpp"
#include "log/log.hpp"
#include "log/rolling_file.hpp"
#include "log/stdout_sink.hpp"
#include "log/syslog_sink.hpp"

namespace didiz::log {

LoggingGuard& LoggingGuard::operator=(LoggingGuard&& other) noexcept {
  if (this != &other) {
    if (writer_) writer_->shutdown(kGuardDrainWait);
    writer_ = std::move(other.writer_);
  }
  return *this;
}

LoggingGuard::~LoggingGuard() {
  if (writer_) writer_->shutdown(kGuardDrainWait);
}

std::uint64_t LoggingGuard::dropped_lines() const { return writer_ ? writer_->dropped_total() : 0; }

PlatformSinks current_platform() {
  PlatformSinks p;
#if defined(__linux__)
  p.journald = true;
#endif
#if defined(__unix__) || defined(__APPLE__)
  p.syslog = true;
#endif
  return p;
}

InitEnvironment process_environment() {
  InitEnvironment env;
  env.no_color = std::getenv("NO_COLOR");
  return env;
}

core::Result<LogFileLocation> split_log_file_path(const std::filesystem::path& file) {
  const std::filesystem::path name = file.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return std::unexpected(log_error(LogErrorKind::NoFileName));
  if (!core::text::is_valid_utf8(text)) return std::unexpected(log_error(LogErrorKind::FileNameNotUnicode));
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  return LogFileLocation{std::move(directory), text};
}

core::Status require_log_file_path(const LogSettings& settings) {
  if (settings.sink == LogSink::File && !settings.file) {
    return std::unexpected(log_error(LogErrorKind::MissingFilePath));
  }
  return {};
}

core::Result<BuiltLogging> build_logging(const LogSettings& settings, const InitEnvironment& environment) {
  auto filter = Filter::parse(settings.level);
  if (!filter) return std::unexpected(log_error(LogErrorKind::InvalidLevel, {}, filter.error()));

  if (settings.sink == LogSink::Journald && !environment.platform.journald) {
    return std::unexpected(log_error(LogErrorKind::JournaldUnavailable));
  }
  if (settings.sink == LogSink::Syslog && !environment.platform.syslog) {
    return std::unexpected(log_error(LogErrorKind::SyslogUnavailable));
  }

  const LineFormatter formatter{.format = settings.format,
                                .colour = settings.format == LogFormat::Pretty &&
                                          colour_from_no_color(environment.no_color),
                                .timestamp = true};
  BuiltLogging built;
  std::unique_ptr<Sink> sink;
  switch (settings.sink) {
    case LogSink::Stdout:
      sink = std::make_unique<StdoutSink>(formatter, environment.stdout_stream);
      break;
    case LogSink::Journald:
      sink = std::make_unique<JournaldSink>(settings.format);
      break;
    case LogSink::Syslog:
      sink = std::make_unique<SyslogSink>(settings.format);
      break;
    case LogSink::File: {
      if (!settings.file) return std::unexpected(log_error(LogErrorKind::FileSinkWithoutPath));
      auto location = DIDIZ_TRY(split_log_file_path(*settings.file));
      auto file = DIDIZ_TRY(RollingFileWriter::open(location.directory, location.prefix, environment.clock));
      auto writer = DIDIZ_TRY(NonBlockingWriter::start(
          std::move(file), [formatter, clock = environment.clock](std::uint64_t dropped) {
            return dropped_lines_warning(formatter, clock->now(), dropped);
          }));
      sink = std::make_unique<FileSink>(formatter, writer);
      built.guard.emplace(writer);
      break;
    }
  }
  built.pipeline = std::make_shared<const Pipeline>(std::move(*filter), std::move(sink), environment.clock);
  return built;
}

core::Result<std::optional<LoggingGuard>> init_logging(const LogSettings& settings,
                                                       const InitEnvironment& environment) {
  auto built = DIDIZ_TRY(build_logging(settings, environment));
  // On failure `built` goes out of scope here, stopping a writer thread it started.
  DIDIZ_TRY_VOID(install(built.pipeline));
  return std::move(built.guard);
}

core::Result<std::optional<LoggingGuard>> init_logging(const LogSettings& settings) {
  return init_logging(settings, process_environment());
}

}  // namespace didiz::log
