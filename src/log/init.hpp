#pragma once
// Logging initialisation: turns the resolved LogSettings into the process-wide
// pipeline (filter, format, sink) at the start of `serve` and `init`.
//
//   auto guard = log::init_logging(config.log);  // before the command's work
//   if (!guard) return std::unexpected(guard.error());
//   ... run the command; *guard drains the log file when it goes out of scope.
//
// The steps, the first failure ending them: parse the level filter ("invalid log
// level", the directive's error as cause); check that the platform has the sink;
// build the sink (for `file`: split the path, open today's file, start the
// writer thread); install. When a step fails nothing is installed and no writer
// thread remains (a directory or file already created stays).
//
// Thread-safety: call once, on the main thread, before other threads log.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "log/clock.hpp"
#include "log/nonblocking_writer.hpp"
#include "log/pipeline.hpp"
#include "log/settings.hpp"

namespace didiz::log {

// Owns the file sink's writer thread. Keep it for the whole command; dropping it
// writes out what is queued (waiting up to kGuardDrainWait) and stops the thread.
// Lines logged after that are lost.
class LoggingGuard {
 public:
  explicit LoggingGuard(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  LoggingGuard(LoggingGuard&&) noexcept = default;
  LoggingGuard& operator=(LoggingGuard&& other) noexcept;
  ~LoggingGuard();

  // Lines the file sink has dropped so far because its queue was full.
  std::uint64_t dropped_lines() const;

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

inline constexpr std::chrono::seconds kGuardDrainWait{5};

// What the platform offers. The Linux build has both sinks; the check stays
// data-driven so the refusals are the same code everywhere.
struct PlatformSinks {
  bool journald = false;
  bool syslog = false;
};
PlatformSinks current_platform();

// What initialisation takes from outside the settings; tests replace it.
struct InitEnvironment {
  PlatformSinks platform = current_platform();
  // Value of NO_COLOR (nullptr when unset).
  const char* no_color = nullptr;
  std::shared_ptr<const Clock> clock = system_clock();
  std::FILE* stdout_stream = stdout;
};

// The environment of this process.
InitEnvironment process_environment();

// The parts of a file sink's path: the directory (the parent, or "." when
// there is none) and the file-name prefix (the last component). Fails with "log
// file path has no file name" when the last component is not a plain name ("..",
// ".", a root, a trailing "/"), and when it is not valid UTF-8.
struct LogFileLocation {
  std::filesystem::path directory;
  std::string prefix;
};
core::Result<LogFileLocation> split_log_file_path(const std::filesystem::path& file);

// The "log sink 'file' requires a log file path (--log-file or log.file)" check
// that `serve`, `init` and `config check` make before initialisation.
core::Status require_log_file_path(const LogSettings& settings);

struct BuiltLogging {
  std::shared_ptr<const Pipeline> pipeline;
  std::optional<LoggingGuard> guard;  // file sink only
};

// Every step but installation.
core::Result<BuiltLogging> build_logging(const LogSettings& settings, const InitEnvironment& environment);

// Builds and installs the process-wide pipeline. Returns the guard for the file
// sink, nothing for the others.
core::Result<std::optional<LoggingGuard>> init_logging(const LogSettings& settings);
core::Result<std::optional<LoggingGuard>> init_logging(const LogSettings& settings,
                                                       const InitEnvironment& environment);

}  // namespace didiz::log
