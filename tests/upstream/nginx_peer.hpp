#pragma once
// nginx on loopback as a TLS upstream: a CA, server and client certificates
// made with the openssl command, real files with ETag and Range, and four
// servers:
//   strict  TLS 1.3 only, client certificate required; /same -> 302 within it,
//           /cross -> 302 to `open`
//   open    TLS 1.3, client certificate optional; /to-plain -> 302 to `plain`
//   plain   TLS 1.3, no client certificate asked
//   legacy  TLS 1.2 only
// Every request is logged as "<port> <uri> auth=<Authorization> dn=<client DN>
// conn=<connection serial>".

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fixtures/upstream/peer_process.hpp"

namespace didiz::upstream::test_support {

inline int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline void wait_for_port(int port) {
  for (int i = 0; i < 500; ++i) {
    if (port_open(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("peer did not listen on " + std::to_string(port));
}

inline void run_or_throw(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

class NginxPeer {
 public:
  NginxPeer() {
    dir_ = std::filesystem::temp_directory_path() / ("didiz-nginx-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "files");
    std::filesystem::create_directories(dir_ / "logs");
    make_certificates();
    std::string big;
    for (int i = 0; i < 200000; ++i) big += static_cast<char>(i % 251);
    write_text(dir_ / "files" / "big.bin", big);
    write_text(dir_ / "files" / "small.txt", "hello from nginx\n");
    strict_ = free_port();
    open_ = free_port();
    plain_ = free_port();
    legacy_ = free_port();
    write_config();
    proc_ = std::make_unique<didiz::test_support::PeerProcess>(
        std::vector<std::string>{"nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string(), "-e",
                                 (dir_ / "logs" / "error.log").string()},
        false);
    for (int p : {strict_, open_, plain_, legacy_}) wait_for_port(p);
  }
  ~NginxPeer() {
    proc_.reset();
    std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::filesystem::path client_cert() const { return dir_ / "client.pem"; }
  std::filesystem::path client_key() const { return dir_ / "client.key"; }
  std::string url(int port, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  int strict() const { return strict_; }
  int open() const { return open_; }
  int plain() const { return plain_; }
  int legacy() const { return legacy_; }
  std::string access_log() const { return read_text(dir_ / "logs" / "access.log"); }

 private:
  void make_certificates() {
    std::string d = dir_.string();
    run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=didiz-test-ca"
                 " -keyout " + d + "/ca.key -out " + d + "/ca.pem");
    write_text(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run_or_throw("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout " + d +
                 "/server.key -out " + d + "/server.csr");
    run_or_throw("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.pem");
    run_or_throw("openssl req -newkey rsa:2048 -nodes -subj /CN=didiz-upstream-client -keyout " + d +
                 "/client.key -out " + d + "/client.csr");
    run_or_throw("openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -out " + d + "/client.pem");
  }

  void write_config() {
    std::string d = dir_.string();
    std::string tls = "    ssl_certificate " + d + "/server.pem;\n    ssl_certificate_key " + d + "/server.key;\n";
    auto server = [&](int port, const std::string& protocols, const std::string& extra) {
      return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n" + tls +
             "    ssl_protocols " + protocols + ";\n    root " + d + "/files;\n" + extra + "  }\n";
    };
    std::string conf;
    if (::getuid() == 0) conf += "user root;\n";
    conf += "worker_processes 1;\ndaemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
            "/logs/error.log;\nevents { worker_connections 256; }\nhttp {\n"
            "  log_format probe '$server_port $request_uri auth=$http_authorization dn=$ssl_client_s_dn conn=$connection';\n"
            "  access_log " + d + "/logs/access.log probe;\n"
            "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
            "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d +
            "/scgi;\n";
    conf += server(strict_, "TLSv1.3",
                   "    ssl_client_certificate " + d + "/ca.pem;\n    ssl_verify_client on;\n"
                   "    location = /same { return 302 /small.txt; }\n"
                   "    location = /cross { return 302 https://127.0.0.1:" + std::to_string(open_) + "/small.txt; }\n");
    conf += server(open_, "TLSv1.3",
                   "    ssl_client_certificate " + d + "/ca.pem;\n    ssl_verify_client optional;\n"
                   "    location = /to-plain { return 302 https://127.0.0.1:" + std::to_string(plain_) +
                       "/small.txt; }\n");
    conf += server(plain_, "TLSv1.3", "");
    conf += server(legacy_, "TLSv1.2", "");
    conf += "}\n";
    write_text(dir_ / "nginx.conf", conf);
  }

  std::filesystem::path dir_;
  int strict_ = 0, open_ = 0, plain_ = 0, legacy_ = 0;
  std::unique_ptr<didiz::test_support::PeerProcess> proc_;
};

}  // namespace didiz::upstream::test_support
