// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Credential helpers: the protocol's acceptance rules, and real helper
// processes written by the tests (limits, environment, descriptors, process
// groups, concurrency, cancellation).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/text/rfc3339.hpp"
#include "upstream/helper.hpp"
#include "upstream/nginx_peer.hpp"
#include "upstream/support.hpp"

namespace didiz::upstream {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string in_seconds(long seconds) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return *core::text::format_rfc3339_utc(std::chrono::duration_cast<std::chrono::seconds>(now).count() + seconds);
}

std::string validate(const std::string& out) {
  auto r = validate_helper_output(out);
  if (!r) return r.error().message();
  if (const auto* b = std::get_if<BearerCredential>(&r->credential)) return "bearer " + b->token;
  const auto& basic = std::get<BasicCredential>(r->credential);
  return "basic " + basic.username + ":" + basic.password;
}

TEST(HelperProtocol, AcceptsOnlyWellFormedUnexpiredResponses) {
  std::string hour = in_seconds(3600);
  struct Case {
    std::string out;
    std::string expect;
  } cases[] = {
      {R"({"type":"bearer","version":1,"expires_at":")" + hour + R"(","token":"abc"})", "bearer abc"},
      {R"( {"version":1,"token":"abc","expires_at":")" + hour + R"(","type":"bearer"})" "\n", "bearer abc"},
      {R"({"type":"basic","version":1,"expires_at":")" + hour + R"(","username":"u","password":"p"})", "basic u:p"},
      {R"({"type":"Bearer","version":1,"expires_at":")" + hour + R"(","token":"abc"})",
       "credential helper returned an invalid response"},
      {R"({"version":1,"expires_at":")" + hour + R"(","token":"abc"})", "credential helper returned an invalid response"},
      {R"({"type":"bearer","version":1,"expires_at":")" + hour + R"(","token":"abc","scope":"read"})",
       "credential helper returned an invalid response"},
      {R"({"type":"bearer","version":2,"expires_at":")" + hour + R"(","token":"abc"})",
       "credential helper returned an unsupported response version"},
      {R"({"type":"bearer","version":256,"expires_at":")" + hour + R"(","token":"abc"})",
       "credential helper returned an invalid response"},
      {R"({"type":"bearer","version":"1","expires_at":")" + hour + R"(","token":"abc"})",
       "credential helper returned an invalid response"},
      {"", "credential helper returned an invalid response"},
      {"  \n", "credential helper returned an invalid response"},
      {R"({"type":"bearer","version":1,"expires_at":")" + hour + R"(","token":"abc"}{})",
       "credential helper returned an invalid response"},
      {R"(["bearer",1,")" + hour + R"(","abc"])", "credential helper returned an invalid response"},
      {R"({"type":"bearer","version":1,"expires_at":"2027-01-01","token":"abc"})",
       "credential helper returned an invalid expiry"},
      {R"({"type":"bearer","version":1,"expires_at":"2027-01-01T00:00:00","token":"abc"})",
       "credential helper returned an invalid expiry"},
      {R"({"type":"bearer","version":1,"expires_at":")" + in_seconds(-1) + R"(","token":""})",
       "credential helper returned an expired credential"},
      {R"({"type":"bearer","version":1,"expires_at":")" + in_seconds(29) + R"(","token":"abc"})",
       "credential helper returned a credential inside its expiry margin"},
      {R"({"type":"basic","version":1,"expires_at":")" + hour + R"(","username":"u","password":""})",
       "credential helper returned an empty credential"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.out), c.expect) << c.out;
  auto ok = validate_helper_output(R"({"type":"bearer","version":1,"expires_at":")" + hour + R"(","token":"abc"})");
  ASSERT_TRUE(ok);
  EXPECT_GT(ok->lifetime, 3560s);
  EXPECT_LE(ok->lifetime, 3570s);
}

TEST(HelperProtocol, RequestNamesTheUpstreamOrigin) {
  EXPECT_EQ(*build_helper_request("https://user:pw@Index.Example.org:8443/simple/?q=1"),
            R"({"version":1,"origin":"https://index.example.org:8443","scope":"read"})");
  EXPECT_EQ(*build_helper_request("https://index.example.org:443/simple/"),
            R"({"version":1,"origin":"https://index.example.org","scope":"read"})");
  EXPECT_FALSE(build_helper_request("not a url"));
  std::string label(60, 'a');
  std::string host;
  while (host.size() + 61 <= 2048 - 8) host += label + ".";
  host += std::string(2048 - 8 - host.size(), 'b');
  EXPECT_TRUE(build_helper_request("https://" + host + "/"));
  EXPECT_EQ(build_helper_request("https://" + host + "b/").error().message(),
            "credential helper upstream origin is invalid or exceeds its limit");
}

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("didiz-helpers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    auto p = dir_ / name;
    test_support::write_text(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p.string();
  }

  std::shared_ptr<CredentialHelperCommand> command(std::vector<std::string> argv, std::chrono::seconds timeout = 10s,
                                                   std::vector<std::string> env = {}) {
    auto c = std::make_shared<CredentialHelperCommand>();
    c->argv = std::move(argv);
    c->timeout = timeout;
    c->environment = std::move(env);
    return c;
  }

  std::string run(std::shared_ptr<CredentialHelperCommand> cmd) {
    return rt_.run([](std::shared_ptr<CredentialHelperCommand> cmd) -> asio::awaitable<std::string> {
      auto r = co_await run_credential_helper(cmd, R"({"version":1,"origin":"https://x","scope":"read"})");
      if (!r) co_return r.error().message();
      co_return "bearer " + std::get<BearerCredential>(r->credential).token;
    }(std::move(cmd)));
  }

  std::string answer(const std::string& token) {
    return "printf '%s' '{\"type\":\"bearer\",\"version\":1,\"expires_at\":\"" + in_seconds(3600) +
           "\",\"token\":\"" + token + "\"}'\n";
  }

  static bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
  }

  std::filesystem::path dir_;
  test_support::Runtime rt_;
};

TEST_F(HelperProcessTest, OutcomesOfTheProcess) {
  std::string d = dir_.string();
  EXPECT_EQ(run(command({script("ok.sh", "cat >/dev/null\n" + answer("tok") + "echo noise >&2\n")})), "bearer tok");
  EXPECT_EQ(run(command({script("fails.sh", "cat >/dev/null\n" + answer("tok") + "exit 1\n")})),
            "credential helper exited unsuccessfully");
  EXPECT_EQ(run(command({d + "/does-not-exist"})), "credential helper failed to start");
  EXPECT_EQ(run(command({script("flood.sh", "head -c 70000 /dev/zero | tr '\\0' ' '\nsleep 30\n")})),
            "credential helper output exceeded its limit");
  // Exactly 65,536 bytes of valid JSON padded with blanks is accepted.
  std::string json = "{\"type\":\"bearer\",\"version\":1,\"expires_at\":\"" + in_seconds(3600) + "\",\"token\":\"t\"}";
  EXPECT_EQ(run(command({script("exact.sh", "cat >/dev/null\nprintf '%s' '" + json + "'\nhead -c " +
                                                std::to_string(65536 - json.size()) +
                                                " /dev/zero | tr '\\0' ' '\n")})),
            "bearer t");
  // A big request is not read: the helper exits 0 before taking it.
  auto big = command({script("noread.sh", answer("x"))});
  auto r = rt_.run([](std::shared_ptr<CredentialHelperCommand> cmd) -> asio::awaitable<std::string> {
    auto out = co_await run_credential_helper(cmd, std::string(4 << 20, ' '));
    co_return out ? "ok" : out.error().message();
  }(big));
  EXPECT_EQ(r, "credential helper input failed");
}

TEST_F(HelperProcessTest, TimedOutGroupsLeaveNothingBehind) {
  std::string pidfile = (dir_ / "child.pid").string();
  auto start = std::chrono::steady_clock::now();
  auto slow = command({script("slow.sh", "sleep 300 &\necho $! > " + pidfile + "\nsleep 300\n")}, 1s);
  EXPECT_EQ(run(slow), "credential helper timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  pid_t child = std::stoi(test_support::read_text(pidfile));
  EXPECT_FALSE(alive(child));
  // A helper that exits but leaves a child holding its output runs into the deadline.
  std::string pidfile2 = (dir_ / "child2.pid").string();
  EXPECT_EQ(run(command({script("leaves.sh", "cat >/dev/null\nsleep 300 &\necho $! > " + pidfile2 + "\n" +
                                                 answer("t") + "exit 0\n")},
                        1s)),
            "credential helper timed out");
  EXPECT_FALSE(alive(std::stoi(test_support::read_text(pidfile2))));
}

TEST_F(HelperProcessTest, SeesOnlyTheNamedVariablesAndTheThreeStandardStreams) {
  ::setenv("DIDIZ_HELPER_NAMED", "yes", 1);
  ::setenv("DIDIZ_HELPER_SECRET", "no", 1);
  ::unsetenv("DIDIZ_HELPER_UNSET");
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec on purpose
  std::string envfile = (dir_ / "env.txt").string();
  std::string fdfile = (dir_ / "fds.txt").string();
  auto cmd = command({script("env.sh", "/usr/bin/env > " + envfile + "\n/bin/ls /proc/self/fd > " + fdfile + "\n" +
                                           "cat >/dev/null\n" + answer("e"))},
                     10s, {"DIDIZ_HELPER_NAMED", "DIDIZ_HELPER_UNSET"});
  EXPECT_EQ(run(cmd), "bearer e");
  ::close(leaked);
  ::unsetenv("DIDIZ_HELPER_SECRET");
  std::string env = test_support::read_text(envfile);
  EXPECT_NE(env.find("DIDIZ_HELPER_NAMED=yes"), std::string::npos) << env;
  EXPECT_EQ(env.find("DIDIZ_HELPER_SECRET"), std::string::npos) << env;
  EXPECT_EQ(env.find("DIDIZ_HELPER_UNSET"), std::string::npos) << env;
  EXPECT_EQ(env.find("PATH="), std::string::npos) << env;
  // ls itself opens one descriptor for the directory it lists.
  std::istringstream fds(test_support::read_text(fdfile));
  std::vector<int> open;
  for (std::string line; std::getline(fds, line);) open.push_back(std::stoi(line));
  ASSERT_GE(open.size(), 3u);
  EXPECT_EQ(open[0], 0);
  EXPECT_EQ(open[1], 1);
  EXPECT_EQ(open[2], 2);
  EXPECT_LE(open.size(), 4u) << test_support::read_text(fdfile);
}

TEST_F(HelperProcessTest, EightRunAtOnceAndTheNinthWaits) {
  std::string d = dir_.string();
  auto cmd = command({script("count.sh", "cat >/dev/null\nmkdir " + d + "/run.$$\nsleep 1\n" +
                                             "ls -d " + d + "/run.* | wc -l > " + d + "/seen.$$\nrmdir " + d +
                                             "/run.$$\n" + answer("c"))});
  auto results = rt_.run([](std::shared_ptr<CredentialHelperCommand> cmd) -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<bool>> runs;
    for (int i = 0; i < 9; ++i) {
      runs.push_back(asio::co_spawn(
          ex,
          [](std::shared_ptr<CredentialHelperCommand> c) -> asio::awaitable<bool> {
            auto r = co_await run_credential_helper(c, "{}");
            co_return r.has_value();
          }(cmd),
          asio::use_future));
    }
    asio::steady_timer t(ex);
    int ok = 0;
    for (auto& f : runs) {
      while (f.wait_for(0s) != std::future_status::ready) {
        t.expires_after(10ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      ok += f.get() ? 1 : 0;
    }
    co_return ok;
  }(cmd));
  EXPECT_EQ(results, 9);
  int most = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename().string().starts_with("seen.")) most = std::max(most, std::stoi(test_support::read_text(e.path())));
  }
  EXPECT_EQ(most, 8);
}

TEST_F(HelperProcessTest, CancellingARunKillsItsGroup) {
  std::string pidfile = (dir_ / "cancel.pid").string();
  auto cmd = command({script("hang.sh", "echo $$ > " + pidfile + "\nsleep 300\n")}, 60s);
  asio::cancellation_signal signal;
  auto fut = asio::co_spawn(
      rt_.context(),
      [](std::shared_ptr<CredentialHelperCommand> c) -> asio::awaitable<bool> {
        auto r = co_await run_credential_helper(c, "{}");
        co_return r.has_value();
      }(cmd),
      asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  for (int i = 0; i < 500 && !std::filesystem::exists(pidfile); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  pid_t pid = std::stoi(test_support::read_text(pidfile));
  EXPECT_TRUE(alive(pid));
  asio::post(rt_.context(), [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_ANY_THROW(fut.get());
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !alive(pid);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(CredentialManagerTest, CollapsesRefreshesAndAppliesTheFailurePolicy) {
  test_support::Runtime rt;
  struct Loader : CredentialLoader {
    asio::awaitable<std::expected<LoadedCredential, CredentialError>> load() override {
      ++loads;
      if (fail) co_return std::unexpected(CredentialError("credential helper timed out"));
      co_return LoadedCredential{BearerCredential{"n" + std::to_string(loads.load())}, 10min};
    }
    std::atomic<int> loads{0};
    bool fail = false;
  };
  auto loader = std::make_shared<Loader>();
  auto m = CredentialManager::reloading(loader, RefreshPolicy{}, std::nullopt, 0ns);
  EXPECT_TRUE(m->is_due(*m->current()));
  auto a = rt.run(m->refresh_credentials(0));
  auto b = rt.run(m->refresh_credentials(0));  // an old generation: the current snapshot, no load
  ASSERT_TRUE(a && b);
  EXPECT_EQ(loader->loads.load(), 1);
  EXPECT_EQ((*b)->generation, 1u);
  EXPECT_FALSE(m->is_due(*m->current()));
  EXPECT_EQ(std::get<BearerCredential>(*m->current_upstream_credential()).token, "n1");

  loader->fail = true;
  auto failed = rt.run(m->refresh_credentials(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "credential helper timed out");
  EXPECT_TRUE(m->current()->failure);
  EXPECT_EQ(std::get<BearerCredential>(*m->current_upstream_credential()).token, "n1");  // kept

  RefreshPolicy anon;
  anon.anonymous_on_failure = true;
  auto m2 = CredentialManager::reloading(loader, anon, BearerCredential{"old"}, 0ns);
  auto anonymous = rt.run(m2->refresh_credentials(0));
  ASSERT_TRUE(anonymous);
  EXPECT_FALSE((*anonymous)->credential);
  EXPECT_FALSE((*anonymous)->failure);
  EXPECT_NE(m->current()->instance, m2->current()->instance);
}

}  // namespace
}  // namespace didiz::upstream
