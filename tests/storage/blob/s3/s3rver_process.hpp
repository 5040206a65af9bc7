#pragma once
// s3rver (npm, installed by scripts/install-deps into build/tools/s3rver) as a
// child process on a free loopback port, serving the bucket "didiz" from a
// directory; stopped when destroyed. Needs DIDIZ_SOURCE_DIR.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace didiz::storage::blob::s3::test_support {

inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool loopback_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class S3rver {
 public:
  explicit S3rver(const std::filesystem::path& dir) : port_(free_loopback_port()) {
    const std::string bin = std::string(DIDIZ_SOURCE_DIR) + "/build/tools/s3rver/node_modules/.bin/s3rver";
    if (!std::filesystem::exists(bin)) throw std::runtime_error("s3rver is missing: run scripts/install-deps");
    std::vector<std::string> args = {bin, "-d", dir.string(), "-p", std::to_string(port_), "-a", "127.0.0.1",
                                     "--configure-bucket", "didiz", "--silent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start s3rver");
    }
    for (int i = 0; i < 200 && !loopback_accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;
  ~S3rver() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  bool ready() const { return loopback_accepts(port_); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace didiz::storage::blob::s3::test_support
