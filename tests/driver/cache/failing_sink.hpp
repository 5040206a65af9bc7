#pragma once
// Test support: a report sink that refuses every write after the first `ok`.

#include <cerrno>
#include <string>
#include <string_view>

#include "driver/cache/cache_maintenance.hpp"

namespace didiz::driver::cache::test_support {

struct FailingSink final : ReportSink {
  int ok = 0;
  std::string out;  // what the accepted writes carried
  core::env::SysResult<void> write(std::string_view text) override {
    if (ok-- <= 0) return std::unexpected(core::env::SysError::custom(ENOSPC, "disk full"));
    out.append(text);
    return {};
  }
};

}  // namespace didiz::driver::cache::test_support
