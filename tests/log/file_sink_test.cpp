#include "log/file_sink.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "log/init.hpp"
#include "log/rolling_file.hpp"
#include "support.hpp"

namespace didiz::log {
namespace {

using test_support::ManualClock;
using test_support::read_file;
using test_support::TempDir;
using test_support::utc;

TEST(RollingFileTest, RollsToTheNextDateAtUtcMidnight) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(utc(2026, 1, 31, 23, 59, 59, 999999));
  auto writer = RollingFileWriter::open(dir.path() / "logs", "didiz.log", clock);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE((*writer)->write("before midnight\n"));
  clock->set(utc(2026, 2, 1, 0, 0, 0));
  ASSERT_TRUE((*writer)->write("after midnight\n"));
  clock->set(utc(2026, 2, 1, 23, 0, 0));
  ASSERT_TRUE((*writer)->write("same day\n"));

  EXPECT_EQ(read_file(dir.path() / "logs" / "didiz.log.2026-01-31"), "before midnight\n");
  EXPECT_EQ(read_file(dir.path() / "logs" / "didiz.log.2026-02-01"), "after midnight\nsame day\n");
  EXPECT_EQ((*writer)->current_path(), dir.path() / "logs" / "didiz.log.2026-02-01");
  // Old files stay and nothing else appears (no link to the latest file).
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "logs")) ++files;
  EXPECT_EQ(files, 2u);
}

TEST(RollingFileTest, ASecondStartOnTheSameDayAppends) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(utc(2026, 1, 31, 8, 0, 0));
  for (const char* line : {"first run\n", "second run\n"}) {
    auto writer = RollingFileWriter::open(dir.path(), "didiz.log", clock);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(line));
  }
  EXPECT_EQ(read_file(dir.path() / "didiz.log.2026-01-31"), "first run\nsecond run\n");
}

TEST(RollingFileTest, KeepsThePreviousFileWhenTheNextDaysCannotBeOpened) {
  TempDir dir;
  // A directory where the next day's file should go makes opening it fail.
  std::filesystem::create_directories(dir.path() / "didiz.log.2026-02-01");
  auto clock = std::make_shared<ManualClock>(utc(2026, 1, 31, 23, 0, 0));
  auto writer = RollingFileWriter::open(dir.path(), "didiz.log", clock);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write("evening\n"));
  clock->set(utc(2026, 2, 1, 0, 30, 0));
  ASSERT_TRUE((*writer)->write("after midnight\n"));
  EXPECT_EQ(read_file(dir.path() / "didiz.log.2026-01-31"), "evening\nafter midnight\n");
  // Once the path is usable the writer moves on.
  std::filesystem::remove(dir.path() / "didiz.log.2026-02-01");
  ASSERT_TRUE((*writer)->write("later\n"));
  EXPECT_EQ(read_file(dir.path() / "didiz.log.2026-02-01"), "later\n");
}

TEST(RollingFileTest, ReportsADirectoryThatCannotBeCreated) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  auto clock = std::make_shared<ManualClock>(utc(2026, 1, 31, 8, 0, 0));
  auto writer = RollingFileWriter::open(dir.path() / "plain-file" / "logs", "didiz.log", clock);
  ASSERT_FALSE(writer);
  EXPECT_TRUE(writer.error().chain_has_kind("log.create_directory"));
  EXPECT_NE(writer.error().message().find("plain-file"), std::string::npos);
}

// A LineWriter that holds its first write until released, so a test can fill
// the queue behind it deterministically.
class GatedWriter final : public LineWriter {
 public:
  core::Status write(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    text_ += bytes;
    return {};
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::string text_;
};

TEST(NonBlockingWriterTest, DropsBeyondTheQueueWithoutBlockingAndReportsTheLoss) {
  auto gated = std::make_unique<GatedWriter>();
  GatedWriter* out = gated.get();
  auto writer = NonBlockingWriter::start(std::move(gated), [](std::uint64_t dropped) {
    return "dropped " + std::to_string(dropped) + "\n";
  });
  ASSERT_TRUE(writer);
  // The writer thread takes the first line and blocks on the "disk".
  ASSERT_TRUE((*writer)->push("first\n"));
  out->wait_entered();
  // This thread never waits: 128,000 lines fit, the 7 after them are dropped.
  for (std::size_t i = 0; i < kFileQueueLines; ++i) ASSERT_TRUE((*writer)->push("line " + std::to_string(i) + "\n"));
  for (int i = 0; i < 7; ++i) EXPECT_FALSE((*writer)->push("lost\n"));
  EXPECT_EQ((*writer)->dropped_total(), 7u);

  out->release();
  (*writer)->shutdown(std::chrono::seconds(60));
  const std::vector<std::string> lines = test_support::lines_of(out->text());
  ASSERT_EQ(lines.size(), kFileQueueLines + 2);
  EXPECT_EQ(lines.front(), "first");
  EXPECT_EQ(lines[1], "line 0");
  EXPECT_EQ(lines[kFileQueueLines], "line " + std::to_string(kFileQueueLines - 1));
  // The loss is written where the gap is, once the queue has drained.
  EXPECT_EQ(lines.back(), "dropped 7");
  // After shutdown lines are refused.
  EXPECT_FALSE((*writer)->push("late\n"));
}

TEST(FileSinkTest, WritesFormattedLinesInOrderAndDrainsWhenTheGuardIsDropped) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(utc(2026, 1, 31, 12, 0, 0));
  InitEnvironment env;
  env.clock = clock;
  env.no_color = "1";
  LogSettings settings;
  settings.sink = LogSink::File;
  settings.file = dir.path() / "logs" / "didiz.log";
  auto built = build_logging(settings, env);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_TRUE(built->guard);
  for (int i = 0; i < 1000; ++i) {
    const Field fields[] = {{"n", i}};
    built->pipeline->record(Level::Info, "didiz::process", {}, "tick", fields);
  }
  built->guard.reset();
  const std::vector<std::string> lines = test_support::lines_of(read_file(dir.path() / "logs" / "didiz.log.2026-01-31"));
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines[0], "2026-01-31T12:00:00.000000Z  INFO didiz::process: tick n=0");
  EXPECT_EQ(lines[999], "2026-01-31T12:00:00.000000Z  INFO didiz::process: tick n=999");
}

TEST(FileSinkTest, DroppedLinesWarningUsesTheSinkFormat) {
  const auto t = utc(2026, 1, 31, 12, 0, 0);
  EXPECT_EQ(dropped_lines_warning({.format = LogFormat::Pretty}, t, 3),
            "2026-01-31T12:00:00.000000Z  WARN didiz::process: log lines dropped because the log file queue was full "
            "dropped=3\n");
  EXPECT_EQ(dropped_lines_warning({.format = LogFormat::Json}, t, 3),
            R"({"timestamp":"2026-01-31T12:00:00.000000Z","level":"WARN","fields":{"message":"log lines dropped because the log file queue was full","dropped":3},"target":"didiz::process"})"
            "\n");
}

}  // namespace
}  // namespace didiz::log
