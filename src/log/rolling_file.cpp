#include "log/rolling_file.hpp"

#include <fcntl.h>

#include <system_error>

#include "core/env/file_system.hpp"
#include "core/try.hpp"
#include "log/error.hpp"
#include "log/text.hpp"

namespace didiz::log {
namespace {

core::Error system_error(int err) { return core::Error(std::generic_category().message(err)); }

}  // namespace

core::Result<std::unique_ptr<RollingFileWriter>> RollingFileWriter::open(std::filesystem::path directory,
                                                                         std::string prefix,
                                                                         std::shared_ptr<const Clock> clock) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    return std::unexpected(
        log_error(LogErrorKind::CreateDirectory, directory.string(), core::Error(ec.message())));
  }
  std::unique_ptr<RollingFileWriter> w(new RollingFileWriter(std::move(directory), std::move(prefix), std::move(clock)));
  const auto now = w->clock_->now();
  DIDIZ_TRY_VOID(w->open_for(std::chrono::floor<std::chrono::days>(now), now));
  return w;
}

RollingFileWriter::~RollingFileWriter() = default;

core::Status RollingFileWriter::open_for(std::chrono::sys_days day, std::chrono::system_clock::time_point now) {
  std::filesystem::path path = directory_ / (prefix_ + "." + utc_date(now));
  // The directory may have been removed since start (log cleaners); recreate it
  // rather than lose the new day's lines.
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  auto fd = core::env::open_file(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!fd) return std::unexpected(log_error(LogErrorKind::OpenFile, path.string(), system_error(fd.error().code())));
  fd_ = std::move(*fd);
  day_ = day;
  path_ = std::move(path);
  return {};
}

core::Status RollingFileWriter::write(std::string_view bytes) {
  const auto now = clock_->now();
  const auto day = std::chrono::floor<std::chrono::days>(now);
  if (day != day_ || !fd_.valid()) {
    // When the new day's file cannot be opened, the line goes on into the
    // previous file rather than being lost; the next line tries again.
    if (auto opened = open_for(day, now); !opened && !fd_.valid()) return opened;
  }
  if (auto written = core::env::write_all(fd_.get(), bytes); !written) {
    return std::unexpected(system_error(written.error().code()).context("write log file " + path_.string()));
  }
  return {};
}

}  // namespace didiz::log
