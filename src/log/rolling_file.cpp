#include "log/rolling_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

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
  if (auto opened = w->open_for(std::chrono::floor<std::chrono::days>(now), now); !opened) {
    return std::unexpected(opened.error());
  }
  return w;
}

RollingFileWriter::~RollingFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

core::Status RollingFileWriter::open_for(std::chrono::sys_days day, std::chrono::system_clock::time_point now) {
  std::filesystem::path path = directory_ / (prefix_ + "." + utc_date(now));
  // The directory may have been removed since start (log cleaners); recreate it
  // rather than lose the new day's lines.
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(log_error(LogErrorKind::OpenFile, path.string(), system_error(errno)));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  path_ = std::move(path);
  return {};
}

core::Status RollingFileWriter::write(std::string_view bytes) {
  const auto now = clock_->now();
  const auto day = std::chrono::floor<std::chrono::days>(now);
  if (day != day_ || fd_ < 0) {
    // When the new day's file cannot be opened, the line goes on into the
    // previous file rather than being lost; the next line tries again.
    if (auto opened = open_for(day, now); !opened && fd_ < 0) return opened;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno).context("write log file " + path_.string()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace didiz::log
