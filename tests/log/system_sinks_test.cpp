// The journald and syslog sinks talk to fixed sockets (/run/systemd/journal/socket
// and /dev/log). The tests put a stand-in socket at that path inside a private
// mount namespace of a child process, so they neither need a running daemon nor
// touch the machine's real logs. Where neither a mount namespace nor a user
// namespace is allowed the tests skip.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log/journald_sink.hpp"
#include "log/syslog_sink.hpp"
#include "support.hpp"

namespace didiz::log {
namespace {

constexpr int kNoNamespace = 77;

struct Received {
  bool skipped = false;
  std::string datagram;  // when skipped: why the child could not stand in
};

bool write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::string failed(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }

// A private mount namespace: directly with the right to mount, else inside a new
// user namespace where this user is root (unprivileged CI runners). Empty when
// entered, else why not.
std::string enter_private_mounts() {
  if (unshare(CLONE_NEWNS) == 0) return {};
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return failed("mapping this user to root in a new user namespace");
  }
  return {};
}

// In a child: hides `mount_point` behind a private tmpfs, binds a datagram socket
// at `socket_path` inside it, runs `send` and passes the datagram it received back.
template <class Send>
Received receive_in_namespace(const char* mount_point, const char* socket_path, Send send) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string why = enter_private_mounts();
    if (why.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) why = failed("making / private");
    if (why.empty() && mount("tmpfs", mount_point, "tmpfs", 0, nullptr) != 0) why = failed("mounting a tmpfs");
    if (!why.empty()) {
      (void)!write(pipe_fds[1], why.data(), why.size());
      _exit(kNoNamespace);
    }
    std::string dir(socket_path);
    dir.resize(dir.rfind('/'));
    std::filesystem::create_directories(dir);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path, sizeof addr.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    send();
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string buf(1 << 16, '\0');
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) _exit(3);
    if (write(pipe_fds[1], buf.data(), static_cast<std::size_t>(n)) != n) _exit(4);
    _exit(0);
  }
  close(pipe_fds[1]);
  Received r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) r.datagram.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.skipped = WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace;
  EXPECT_TRUE(r.skipped || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "stand-in child failed";
  return r;
}

// Entries of the journal's native datagram: "NAME=value\n", or for values with a
// line feed "NAME\n", a 64-bit little-endian length, the value and "\n".
std::map<std::string, std::string> parse_journal_datagram(std::string_view d) {
  std::map<std::string, std::string> out;
  while (!d.empty()) {
    const std::size_t nl = d.find('\n');
    const std::size_t eq = d.find('=');
    if (eq != std::string_view::npos && eq < nl) {
      out[std::string(d.substr(0, eq))] = std::string(d.substr(eq + 1, nl - eq - 1));
      d.remove_prefix(nl + 1);
    } else {
      const std::string name(d.substr(0, nl));
      std::uint64_t size = 0;
      std::memcpy(&size, d.data() + nl + 1, 8);
      out[name] = std::string(d.substr(nl + 9, size));
      d.remove_prefix(nl + 9 + size + 1);
    }
  }
  return out;
}

Event security_event(const std::vector<Field>& fields) {
  return Event{.time = test_support::fixture_time(),
               .level = Level::Info,
               .target = "didiz::security",
               .message = "index security event",
               .fields = fields};
}

TEST(JournaldSinkTest, SendsOneEntryWithPriorityTargetAndFields) {
  const std::vector<Field> fields{{"security_event", true}, {"event", "index_action"}, {"user-agent", "pip/24"}};
  const Received r = receive_in_namespace("/run", "/run/systemd/journal/socket", [&] {
    JournaldSink sink(LogFormat::Pretty);
    sink.write(security_event(fields));
  });
  if (r.skipped) {
    GTEST_SKIP() << "the stand-in daemon needs a private mount namespace to hide the real socket, and " << r.datagram;
  }
  const auto entry = parse_journal_datagram(r.datagram);
  EXPECT_EQ(entry.at("MESSAGE"),
            " INFO didiz::security: index security event security_event=true event=index_action user-agent=pip/24");
  EXPECT_EQ(entry.at("PRIORITY"), "6");
  EXPECT_EQ(entry.at("SYSLOG_IDENTIFIER"), "didiz");
  EXPECT_EQ(entry.at("DIDIZ_TARGET"), "didiz::security");
  EXPECT_EQ(entry.at("DIDIZ_SECURITY_EVENT"), "true");
  EXPECT_EQ(entry.at("DIDIZ_EVENT"), "index_action");
  EXPECT_EQ(entry.at("DIDIZ_USER_AGENT"), "pip/24");
}

TEST(JournaldSinkTest, MapsLevelsToPriorities) {
  const std::pair<Level, int> cases[] = {
      {Level::Error, 3}, {Level::Warn, 4}, {Level::Info, 6}, {Level::Debug, 7}, {Level::Trace, 7}};
  for (const auto& [level, priority] : cases) EXPECT_EQ(syslog_priority(level), priority);
}

TEST(SyslogSinkTest, SendsTheLineUnderTheDaemonFacility) {
  const std::vector<Field> fields{{"event", "index_action"}};
  const Received r = receive_in_namespace("/dev", "/dev/log", [&] {
    SyslogSink sink(LogFormat::Json);
    sink.write(security_event(fields));
  });
  if (r.skipped) {
    GTEST_SKIP() << "the stand-in daemon needs a private mount namespace to hide the real socket, and " << r.datagram;
  }
  // <30> is facility daemon (3) * 8 + priority info (6).
  EXPECT_TRUE(r.datagram.starts_with("<30>")) << r.datagram;
  EXPECT_NE(r.datagram.find("didiz["), std::string::npos) << r.datagram;
  EXPECT_TRUE(r.datagram.ends_with(
      R"({"timestamp":"2026-01-31T12:00:00.123456Z","level":"INFO","fields":{"message":"index security event","event":"index_action"},"target":"didiz::security"})"))
      << r.datagram;
}

}  // namespace
}  // namespace didiz::log
