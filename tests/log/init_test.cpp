#include "log/init.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "log/log.hpp"
#include "support.hpp"

namespace didiz::log {
namespace {

using test_support::Capture;
using test_support::ManualClock;
using test_support::TempDir;

InitEnvironment test_environment(std::FILE* out = nullptr) {
  InitEnvironment env;
  env.clock = std::make_shared<ManualClock>(test_support::fixture_time());
  env.no_color = "1";
  if (out != nullptr) env.stdout_stream = out;
  return env;
}

TEST(InitLoggingTest, RefusesBadSettingsWithTheirMessagesInOrder) {
  const PlatformSinks linux_like{.journald = true, .syslog = true};
  const PlatformSinks unix_like{.journald = false, .syslog = true};
  const PlatformSinks windows_like{.journald = false, .syslog = false};
  struct Case {
    const char* level;
    LogSink sink;
    std::optional<std::filesystem::path> file;
    PlatformSinks platform;
    const char* message;
  };
  const Case cases[] = {
      {"verbose", LogSink::Stdout, {}, linux_like, "invalid log level"},
      // A level error is reported before a sink the platform lacks.
      {"verbose", LogSink::Syslog, {}, windows_like, "invalid log level"},
      {"info", LogSink::Syslog, {}, windows_like, "the syslog log sink requires a Unix platform"},
      {"info", LogSink::Journald, {}, windows_like, "the journald log sink is only available on Linux"},
      {"info", LogSink::Journald, {}, unix_like, "the journald log sink is only available on Linux"},
      {"info", LogSink::File, {}, linux_like, "file sink without a path"},
      {"info", LogSink::File, std::filesystem::path(".."), linux_like, "log file path has no file name"},
      {"info", LogSink::File, std::filesystem::path("logs/"), linux_like, "log file path has no file name"},
      {"info", LogSink::File, std::filesystem::path("/"), linux_like, "log file path has no file name"},
      {"info", LogSink::File, std::filesystem::path("logs/\xff.log"), linux_like, "log file name is not valid Unicode"},
  };
  for (const Case& c : cases) {
    InitEnvironment env = test_environment();
    env.platform = c.platform;
    LogSettings settings{.level = c.level, .sink = c.sink, .file = c.file};
    auto built = build_logging(settings, env);
    ASSERT_FALSE(built) << c.message;
    EXPECT_EQ(built.error().message(), c.message);
  }
  // The parse error is kept as the cause.
  auto built = build_logging(LogSettings{.level = "info,verbose", .file = std::nullopt}, test_environment());
  ASSERT_FALSE(built);
  ASSERT_NE(built.error().cause(), nullptr);
  EXPECT_NE(built.error().cause()->message().find("`verbose`"), std::string::npos);
}

TEST(InitLoggingTest, SplitsTheLogFilePathIntoDirectoryAndPrefix) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"didiz.log", ".", "didiz.log"},
      {"logs/didiz.log", "logs", "didiz.log"},
      {"/var/log/didiz/server", "/var/log/didiz", "server"},
      {"../didiz.log", "..", "didiz.log"},
  };
  for (const auto& [file, directory, prefix] : cases) {
    auto location = split_log_file_path(file);
    ASSERT_TRUE(location) << file;
    EXPECT_EQ(location->directory, directory);
    EXPECT_EQ(location->prefix, prefix);
  }
}

TEST(InitLoggingTest, FileSinkNeedsAPathBeforeInitialisation) {
  EXPECT_TRUE(require_log_file_path(LogSettings{}));
  EXPECT_TRUE(require_log_file_path(LogSettings{.sink = LogSink::File, .file = "didiz.log"}));
  auto missing = require_log_file_path(LogSettings{.sink = LogSink::File, .file = std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "log sink 'file' requires a log file path (--log-file or log.file)");
}

TEST(InitLoggingTest, FileSinkWritesIntoTheWorkingDirectoryForABareName) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    auto built = build_logging(LogSettings{.sink = LogSink::File, .file = "didiz.log"}, test_environment());
    ASSERT_TRUE(built) << built.error().message();
    built->pipeline->record(Level::Info, "didiz::process", {}, "hello", {});
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(test_support::read_file(dir.path() / "didiz.log.2026-01-31"),
            "2026-01-31T12:00:00.123456Z  INFO didiz::process: hello\n");
}

TEST(InitLoggingTest, ColourFollowsNoColorForStdoutAndFileButNeverJson) {
  struct Case {
    LogFormat format;
    LogSink sink;
    const char* no_color;
    bool escapes;
  };
  const Case cases[] = {
      {LogFormat::Pretty, LogSink::Stdout, nullptr, true}, {LogFormat::Pretty, LogSink::Stdout, "", true},
      {LogFormat::Pretty, LogSink::Stdout, "1", false},    {LogFormat::Pretty, LogSink::File, "", true},
      {LogFormat::Pretty, LogSink::File, "1", false},      {LogFormat::Json, LogSink::Stdout, nullptr, false},
      {LogFormat::Json, LogSink::File, nullptr, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Capture capture;
    InitEnvironment env = test_environment(capture.stream());
    env.no_color = c.no_color;
    LogSettings settings{.format = c.format, .sink = c.sink, .file = dir.path() / "didiz.log"};
    {
      auto built = build_logging(settings, env);
      ASSERT_TRUE(built);
      const Field fields[] = {{"k", "v"}};
      built->pipeline->record(Level::Warn, "didiz::process", {}, "m", fields);
    }
    const std::string text = c.sink == LogSink::Stdout ? capture.text()
                                                       : test_support::read_file(dir.path() / "didiz.log.2026-01-31");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.escapes)
        << format_name(c.format) << " " << sink_name(c.sink) << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
  }
}

TEST(InitLoggingTest, StdoutLinesOfConcurrentThreadsNeverInterleave) {
  Capture capture;
  auto built = build_logging(LogSettings{}, test_environment(capture.stream()));
  ASSERT_TRUE(built);
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Field fields[] = {{"thread", t}, {"payload", payload}};
        built->pipeline->record(Level::Info, "didiz::process", {}, "tick", fields);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = test_support::lines_of(capture.text());
  ASSERT_EQ(lines.size(), 1600u);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("2026-01-31T12:00:00.123456Z  INFO didiz::process: tick thread="));
    ASSERT_TRUE(line.ends_with(" payload=" + payload));
  }
}

TEST(SettingsTest, EnumerationsAndTheCommandLineLevel) {
  EXPECT_EQ(parse_log_format("json"), LogFormat::Json);
  EXPECT_EQ(parse_log_format("JSON"), std::nullopt);
  EXPECT_EQ(parse_log_format_nocase("JSON"), LogFormat::Json);
  EXPECT_EQ(parse_log_sink("journald"), LogSink::Journald);
  EXPECT_EQ(parse_log_sink("stderr"), std::nullopt);
  EXPECT_EQ(parse_log_sink_nocase("SysLog"), LogSink::Syslog);
  EXPECT_EQ(parse_log_sink_nocase("console"), std::nullopt);
  for (LogSink s : kLogSinks) EXPECT_EQ(parse_log_sink(sink_name(s)), s);
  for (LogFormat f : kLogFormats) EXPECT_EQ(parse_log_format(format_name(f)), f);

  const std::tuple<std::optional<std::string>, std::uint8_t, std::optional<std::string>> cases[] = {
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 1, "debug"},
      {std::nullopt, 2, "trace"},
      {std::nullopt, 3, "trace"},
      {std::nullopt, 255, "trace"},
      {"warn", 2, "warn"},  // --log-level wins over -v
  };
  for (const auto& [level, verbose, expected] : cases) EXPECT_EQ(command_line_level(level, verbose), expected);
}

// --- The process-wide pipeline. It can be installed once per process, so the
// scenario runs in a child process; the child reports the first failed check
// through its exit status and the parent reads what it logged.

// A coroutine that resumes on whatever thread calls resume(): enough to show
// that its span travels with it.
struct Detached {
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

struct Hop {
  std::coroutine_handle<>* slot;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { *slot = h; }
  void await_resume() const noexcept {}
};

Detached job_coroutine(SpanContext ctx, std::coroutine_handle<>* slot) {
  DIDIZ_EVENT_IN(ctx, Level::Info, "didiz_driver::jobs", "before hop");
  co_await Hop{slot};
  DIDIZ_EVENT_IN(ctx, Level::Info, "didiz_driver::jobs", "after hop");
}

int evaluations = 0;
int counted() { return ++evaluations; }

int child_scenario(std::FILE* out) {
  DIDIZ_INFO("didiz::process", "before init");
  if (enabled(Level::Error, "didiz::process", {})) return 10;

  InitEnvironment env = test_environment(out);
  auto guard = init_logging(LogSettings{.level = "info,didiz_upstream=debug", .file = std::nullopt}, env);
  if (!guard) return 11;
  if (guard->has_value()) return 12;  // no guard for stdout

  DIDIZ_INFO("didiz::process", "installed", {"sinks", 1});
  DIDIZ_DEBUG("didiz::process", "hidden", {"n", counted()});
  DIDIZ_TRACE("didiz_upstream::client", "hidden too", {"n", counted()});
  if (evaluations != 0) return 13;  // disabled events evaluate no field
  DIDIZ_DEBUG("didiz_upstream::client::retry", "retrying", {"attempt", counted()});
  if (evaluations != 1) return 14;

  // Synchronous code: the thread's current span.
  const SpanContext request =
      DIDIZ_SPAN(SpanContext{}, Level::Info, "didiz_http::router", "request", {"method", "GET"});
  {
    SpanScope scope(request);
    DIDIZ_WARN("didiz::process", "inside");
  }
  DIDIZ_WARN("didiz::process", "outside");
  // A span below the filter is disabled and adds nothing; above every directive
  // its fields are not even evaluated.
  const SpanContext quiet = DIDIZ_SPAN(request, Level::Debug, "didiz::process", "quiet", {"n", 0});
  if (quiet.innermost() != request.innermost()) return 15;
  const SpanContext silent = DIDIZ_SPAN(request, Level::Trace, "didiz::process", "silent", {"n", counted()});
  if (silent.innermost() != request.innermost() || evaluations != 1) return 17;

  // A coroutine keeps its span across a hop to a thread that has another current span.
  const SpanContext job = DIDIZ_SPAN(SpanContext{}, Level::Info, "didiz_driver::jobs", "job", {"id", 7});
  std::coroutine_handle<> suspended;
  job_coroutine(job, &suspended);
  std::thread other([&] {
    SpanScope scope(request);
    suspended.resume();
  });
  other.join();

  auto second = init_logging(LogSettings{}, env);
  if (second || second.error().message() != "failed to set global default subscriber") return 16;
  DIDIZ_INFO("didiz::process", "still the first pipeline");
  std::fflush(out);
  return 0;
}

TEST(GlobalPipelineTest, InstallsOnceFiltersBeforeEvaluatingAndCarriesSpans) {
  TempDir dir;
  const auto path = dir.path() / "stdout.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    _exit(out == nullptr ? 9 : child_scenario(out));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "child check failed";
  const std::string t = "2026-01-31T12:00:00.123456Z ";
  const std::vector<std::string> expected = {
      t + " INFO didiz::process: installed sinks=1",
      t + "DEBUG didiz_upstream::client::retry: retrying attempt=1",
      t + " WARN request{method=GET}: didiz::process: inside",
      t + " WARN didiz::process: outside",
      t + " INFO job{id=7}: didiz_driver::jobs: before hop",
      t + " INFO job{id=7}: didiz_driver::jobs: after hop",
      t + " INFO didiz::process: still the first pipeline",
  };
  EXPECT_EQ(test_support::lines_of(test_support::read_file(path)), expected);
}

}  // namespace
}  // namespace didiz::log
