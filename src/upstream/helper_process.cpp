// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/async/notify.hpp"
#include "upstream/helper.hpp"

namespace didiz::upstream {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

core::async::Semaphore& helper_semaphore() {
  static core::async::Semaphore sem("credential helpers", kHelperConcurrency);
  return sem;
}

CredentialError fail(const char* message) { return CredentialError(message); }

// True while a process of group `pgid` is alive (zombies do not count: they
// hold no resources and are reaped by whoever is their parent now).
bool group_alive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0) return false;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return true;
  bool alive = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  ::closedir(d);
  return alive;
}

// Shared by the run and its input, output and exit tasks (all on one strand).
struct RunState {
  explicit RunState(asio::any_io_executor ex) : in(ex), out(ex), exit_fd(ex) {}
  asio::posix::stream_descriptor in;
  asio::posix::stream_descriptor out;
  asio::posix::stream_descriptor exit_fd;
  pid_t pid = -1;
  core::async::Notify notify;
  bool in_done = false;
  bool in_failed = false;
  bool out_done = false;
  std::string output;
  bool exited = false;
  bool wait_failed = false;
  int status = 0;
};

asio::awaitable<void> input_task(std::shared_ptr<RunState> s, std::string request) {
  boost::system::error_code ec;
  co_await asio::async_write(s->in, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  s->in_failed = static_cast<bool>(ec);
  boost::system::error_code ignored;
  s->in.close(ignored);
  s->in_done = true;
  s->notify.notify_one();
}

asio::awaitable<void> output_task(std::shared_ptr<RunState> s) {
  std::string buf(kHelperOutputLimit + 1, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    boost::system::error_code ec;
    std::size_t n = co_await s->out.async_read_some(asio::buffer(buf.data() + got, buf.size() - got),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    got += n;
    if (ec) break;  // end of stream, or the run closed the pipe
  }
  buf.resize(got);
  s->output = std::move(buf);
  s->out_done = true;
  s->notify.notify_one();
}

void record_exit(RunState& s, int status) {
  s.exited = true;
  s.status = status;
  s.notify.notify_one();
}

asio::awaitable<void> exit_task(std::shared_ptr<RunState> s) {
  asio::steady_timer poll(co_await asio::this_coro::executor);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(s->pid, &status, WNOHANG);
    if (r == s->pid) {
      record_exit(*s, status);
      co_return;
    }
    if (r < 0 && errno != EINTR) {
      s->wait_failed = true;
      s->notify.notify_one();
      co_return;
    }
    boost::system::error_code ec;
    if (s->exit_fd.is_open()) {
      co_await s->exit_fd.async_wait(asio::posix::stream_descriptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
    } else {
      poll.expires_after(std::chrono::milliseconds(10));
      co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == asio::error::operation_aborted) co_return;
  }
}

// Kills and reaps a group whose run was abandoned.
asio::awaitable<void> background_reaper(pid_t pid) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  bool leader_reaped = false;
  for (int i = 0; i < 6000; ++i) {
    ::kill(-pid, SIGKILL);
    if (!leader_reaped) {
      int st;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      leader_reaped = r == pid || (r < 0 && errno == ECHILD);
    }
    if (leader_reaped && !group_alive(pid)) co_return;
    t.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Owns the helper's process group until it has been reaped.
class ProcessGroupGuard {
 public:
  ProcessGroupGuard(pid_t pgid, asio::any_io_executor ex) : pgid_(pgid), ex_(std::move(ex)) {}
  ProcessGroupGuard(const ProcessGroupGuard&) = delete;
  ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;
  ~ProcessGroupGuard() {
    if (pgid_ <= 0) return;
    ::kill(-pgid_, SIGKILL);
    asio::co_spawn(ex_, background_reaper(pgid_), asio::detached);
  }
  void disarm() { pgid_ = -1; }

 private:
  pid_t pgid_;
  asio::any_io_executor ex_;
};

struct Spawned {
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
};

// Starts the program; nothing but the three standard streams is inherited.
std::optional<Spawned> spawn_helper(const CredentialHelperCommand& cmd) {
  if (cmd.argv.empty()) return std::nullopt;
  std::vector<std::string> env_strings;
  for (const std::string& name : cmd.environment) {
    if (const char* v = std::getenv(name.c_str())) env_strings.push_back(name + "=" + v);
  }
  std::vector<char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return std::nullopt;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return std::nullopt;
  }
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || (devnull >= 0 && ::dup2(devnull, 2) < 0)) ::_exit(127);
    int errfd = err[1];
    // Every descriptor above 2 but the exec-status pipe (close-on-exec) goes.
    if (errfd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(errfd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(errfd + 1), ~0u, 0u);
    ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!::write(errfd, &e, sizeof e);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return std::nullopt;
  }
  ::setpgid(pid, pid);
  int e = 0;
  ssize_t n;
  do {
    n = ::read(err[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(err[0]);
  if (n > 0) {  // exec failed
    int st;
    ::waitpid(pid, &st, 0);
    ::close(in[1]), ::close(out[0]);
    return std::nullopt;
  }
  return Spawned{pid, in[1], out[0]};
}

asio::awaitable<void> wait_or_until(core::async::Notify notify, asio::steady_timer::time_point deadline) {
  asio::steady_timer t(co_await asio::this_coro::executor, deadline);
  auto woke = co_await (notify.wait() || t.async_wait(asio::use_awaitable));
  (void)woke;
}

asio::awaitable<std::expected<LoadedCredential, CredentialError>> run_on_strand(
    std::shared_ptr<const CredentialHelperCommand> command, std::string request) {
  // Writing to a helper that exited without reading would raise SIGPIPE; the
  // failed write is what we want to see ("credential helper input failed").
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });
  core::async::SemaphorePermit permit = co_await helper_semaphore().acquire();
  auto ex = co_await asio::this_coro::executor;
  auto spawned = spawn_helper(*command);
  if (!spawned) co_return std::unexpected(fail("credential helper failed to start"));
  ProcessGroupGuard guard(spawned->pid, ex);
  auto s = std::make_shared<RunState>(ex);
  s->pid = spawned->pid;
  s->in.assign(spawned->in_fd);
  s->out.assign(spawned->out_fd);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, spawned->pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    s->exit_fd.assign(pidfd);
  }
  asio::co_spawn(ex, input_task(s, std::move(request)), asio::detached);
  asio::co_spawn(ex, output_task(s), asio::detached);
  asio::co_spawn(ex, exit_task(s), asio::detached);

  auto deadline = asio::steady_timer::clock_type::now() + command->timeout;
  std::optional<CredentialError> failure;
  for (;;) {
    if (s->out_done && s->output.size() > kHelperOutputLimit) {
      failure = fail("credential helper output exceeded its limit");
      break;
    }
    if (s->wait_failed) {
      failure = fail("credential helper wait failed");
      break;
    }
    if (s->out_done && s->exited) break;
    if (asio::steady_timer::clock_type::now() >= deadline) {
      failure = fail("credential helper timed out");
      break;
    }
    co_await wait_or_until(s->notify, deadline);
  }

  // Clean up the group whatever happened: kill it, learn the helper's exit,
  // then wait until no member of the group is left.
  ::kill(-s->pid, SIGKILL);
  bool cleanup_failed = false;
  auto cleanup_deadline = asio::steady_timer::clock_type::now() + std::chrono::seconds(10);
  while (!s->exited && !s->wait_failed && asio::steady_timer::clock_type::now() < cleanup_deadline) {
    co_await wait_or_until(s->notify, std::min(cleanup_deadline, asio::steady_timer::clock_type::now() +
                                                                    std::chrono::milliseconds(20)));
  }
  cleanup_failed = !s->exited;
  asio::steady_timer pause(ex);
  while (!cleanup_failed && group_alive(s->pid)) {
    if (asio::steady_timer::clock_type::now() >= cleanup_deadline) {
      cleanup_failed = true;
      break;
    }
    ::kill(-s->pid, SIGKILL);
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
  boost::system::error_code ignored;
  s->exit_fd.close(ignored);
  if (cleanup_failed) co_return std::unexpected(fail("credential helper cleanup failed"));
  guard.disarm();

  if (failure) {
    s->in.close(ignored);
    s->out.close(ignored);
    while (!s->out_done) co_await s->notify.wait();
    co_return std::unexpected(*failure);
  }
  while (!s->in_done) co_await s->notify.wait();
  if (!WIFEXITED(s->status) || WEXITSTATUS(s->status) != 0) {
    co_return std::unexpected(fail("credential helper exited unsuccessfully"));
  }
  if (s->in_failed) co_return std::unexpected(fail("credential helper input failed"));
  if (s->output.size() > kHelperOutputLimit) co_return std::unexpected(fail("credential helper output exceeded its limit"));
  co_return validate_helper_output(s->output);
}

}  // namespace

asio::awaitable<std::expected<LoadedCredential, CredentialError>> run_credential_helper(
    std::shared_ptr<const CredentialHelperCommand> command, std::string request) {
  // The run's tasks share their descriptors: they all live on one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_on_strand(std::move(command), std::move(request)),
                                    asio::use_awaitable);
}

asio::awaitable<std::expected<LoadedCredential, CredentialError>> CredentialHelperSource::load() {
  co_return co_await run_credential_helper(command_, request_);
}

std::shared_ptr<CredentialManager> credential_helper_manager(std::shared_ptr<const CredentialHelperCommand> command,
                                                             std::string request) {
  RefreshPolicy policy;
  policy.retry_interval = std::chrono::seconds(30);
  policy.refresh_on_unauthorized = true;
  policy.anonymous_on_failure = command->anonymous_on_failure;
  auto loader = std::make_shared<CredentialHelperSource>(command, std::move(request));
  return CredentialManager::reloading(std::move(loader), policy, std::nullopt, std::chrono::nanoseconds(0));
}

}  // namespace didiz::upstream
