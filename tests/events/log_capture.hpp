#pragma once
// A log pipeline for the events tests that keeps every event in memory, so
// tests can look at what was logged and with which fields. Installed once per
// test binary (the logging layer takes one pipeline per process), at level
// debug for every target.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/filter.hpp"
#include "log/log.hpp"
#include "log/pipeline.hpp"
#include "log/sink.hpp"

namespace didiz::events::test_support {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, log::Value>> fields;  // owned copies, in order

  const log::Value* field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  std::string text(std::string_view name) const {
    const log::Value* v = field(name);
    return v ? log::plain_text(*v) : std::string("<absent>");
  }
  std::vector<std::string> field_names() const {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.first);
    return out;
  }
};

class LogCapture final : public log::Sink {
 public:
  void write(const log::Event& event) override {
    CapturedEvent e{event.level, std::string(event.target), std::string(event.message), {}};
    for (const auto& f : event.fields) e.fields.emplace_back(std::string(f.name), f.value.to_owned());
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<CapturedEvent> with_message(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::vector<CapturedEvent> out;
    for (const auto& e : events_) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }
  std::vector<CapturedEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

// The process's capture, installed on first use.
inline LogCapture& log_capture() {
  static LogCapture* capture = [] {
    auto sink = std::make_unique<LogCapture>();
    LogCapture* raw = sink.get();
    auto filter = log::Filter::parse("debug");
    EXPECT_TRUE(filter.has_value());
    auto installed = log::install(std::make_shared<const log::Pipeline>(std::move(*filter), std::move(sink),
                                                                         log::system_clock()));
    EXPECT_TRUE(installed.has_value());
    return raw;
  }();
  return *capture;
}

}  // namespace didiz::events::test_support
