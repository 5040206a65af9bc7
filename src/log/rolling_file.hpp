#pragma once
// The daily log file: `<prefix>.<YYYY-MM-DD>` in the log directory, the date
// being the UTC date when a line is written. The writer opens the file of the
// current date for appending (creating it, and the directory, when missing) and
// moves to the next date's file at the first line after UTC midnight. Old files
// stay; nothing links to the latest one. If the next date's file cannot be
// opened, lines keep going to the previous one until it can.
//
// Thread-safety: not thread-safe; only the file sink's writer thread calls it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/env/unique_fd.hpp"
#include "core/error.hpp"
#include "log/clock.hpp"

namespace didiz::log {

// Where the log file queue's lines end up.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes `bytes` whole (one or more lines with their line feeds).
  virtual core::Status write(std::string_view bytes) = 0;
};

class RollingFileWriter final : public LineWriter {
 public:
  // Creates the directory when missing and opens the current date's file at
  // once, so that a path that cannot be used is reported before any work starts.
  static core::Result<std::unique_ptr<RollingFileWriter>> open(std::filesystem::path directory, std::string prefix,
                                                               std::shared_ptr<const Clock> clock);
  ~RollingFileWriter() override;

  core::Status write(std::string_view bytes) override;

  // The file lines currently go to.
  const std::filesystem::path& current_path() const { return path_; }

 private:
  RollingFileWriter(std::filesystem::path directory, std::string prefix, std::shared_ptr<const Clock> clock)
      : directory_(std::move(directory)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}
  core::Status open_for(std::chrono::sys_days day, std::chrono::system_clock::time_point now);

  std::filesystem::path directory_;
  std::string prefix_;
  std::shared_ptr<const Clock> clock_;
  std::filesystem::path path_;
  std::chrono::sys_days day_{};
  core::env::UniqueFd fd_;
};

}  // namespace didiz::log
