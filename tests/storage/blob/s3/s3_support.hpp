#pragma once
// Helpers of the S3 backend tests: the fake S3 (tests/fixtures/fake_s3) as a
// child process on a free loopback port with its control routes, settings
// pointing at it, a runner for one test's coroutines, and a capture of every
// log event the process records.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/filter.hpp"
#include "log/log.hpp"
#include "log/pipeline.hpp"
#include "../blob_support.hpp"
#include "storage/blob/s3/backend.hpp"

extern char** environ;

namespace didiz::storage::blob::s3::test_support {

inline constexpr std::string_view kAccessKey = "FAKEACCESSKEY";
inline constexpr std::string_view kSecretKey = "fake/secret+key";
inline constexpr std::string_view kRegion = "test-region-1";

// Every event recorded since the capture was first asked for, one line each:
// "<level> <target> <message> name=value...".
class LogCapture final : public log::Sink {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture;
      auto filter = log::Filter::parse("debug");
      (void)log::install(std::make_shared<const log::Pipeline>(std::move(*filter), std::unique_ptr<log::Sink>(c),
                                                               log::system_clock()));
      return c;
    }();
    return *capture;
  }
  void write(const log::Event& e) override {
    std::string line = std::string(log::level_name(e.level)) + " " + std::string(e.target) + " " +
                       std::string(e.message);
    for (const auto& f : e.fields) line += " " + std::string(f.name) + "=" + log::plain_text(f.value);
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // Lines holding `text`.
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::string http(const std::string& method, const std::string& url, const std::string& body = {}) {
  CURL* c = curl_easy_init();
  std::string out;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) -> size_t {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  auto rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) throw std::runtime_error("control request failed: " + url);
  return out;
}

// The fake S3 as a child process; stopped (stdin closed, then killed) when
// destroyed.
class FakeS3 {
 public:
  FakeS3() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(DIDIZ_SOURCE_DIR) + "/tests/fixtures/fake_s3/fake_s3.py";
    std::vector<std::string> args = {"/usr/bin/python3", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
      throw std::runtime_error("the fake S3 did not start");
    }
    std::fclose(f);
  }
  ~FakeS3() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void script(const std::string& json) { http("POST", base() + "/_fake/script", json); }
  boost::json::array log() { return boost::json::parse(http("GET", base() + "/_fake/log")).as_array(); }
  boost::json::object state() { return boost::json::parse(http("GET", base() + "/_fake/state")).as_object(); }
  void put_object(const std::string& key, const std::string& hex, const std::string& checksum) {
    http("POST", base() + "/_fake/object",
         "{\"key\":\"" + key + "\",\"data_hex\":\"" + hex + "\",\"checksum\":" +
             (checksum.empty() ? std::string("null") : "\"" + checksum + "\"") + "}");
  }
  void forget_upload(const std::string& id) {
    http("POST", base() + "/_fake/forget_upload", boost::json::serialize(boost::json::object{{"upload_id", id}}));
  }
  // The requests of one operation, in order.
  std::vector<boost::json::object> requests(std::string_view op) {
    std::vector<boost::json::object> out;
    for (auto& v : log()) {
      if (v.as_object().at("op").as_string() == op) out.push_back(v.as_object());
    }
    return out;
  }

  S3Settings settings() const {
    S3Settings s;
    s.endpoint = base() + "/";
    s.bucket = "didiz";
    s.region = std::string(kRegion);
    s.path_style = true;
    s.request_timeout = std::chrono::seconds(5);
    s.max_retries = 3;
    s.multipart_threshold = 1 << 20;
    s.part_size = 5 << 20;
    s.upload_concurrency = 4;
    return s;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// Credentials for the fake, and nothing else: no instance metadata lookups.
inline Environment fake_environment(std::map<std::string, std::string> extra = {}) {
  extra.emplace("AWS_ACCESS_KEY_ID", std::string(kAccessKey));
  extra.emplace("AWS_SECRET_ACCESS_KEY", std::string(kSecretKey));
  extra.emplace("AWS_EC2_METADATA_DISABLED", "true");
  return [extra](std::string_view name) -> std::optional<std::string> {
    auto it = extra.find(std::string(name));
    if (it == extra.end()) return std::nullopt;
    return it->second;
  };
}

inline S3ClientOptions fast_options(Environment env = fake_environment()) {
  S3ClientOptions o;
  o.environment = std::move(env);
  o.initial_backoff = std::chrono::milliseconds(20);
  o.max_backoff = std::chrono::milliseconds(100);
  return o;
}

// One io_context per call: everything a test does with a backend happens in
// one run(), because the backend's HTTP engine lives on the first executor.
using blob::test_support::run;

}  // namespace didiz::storage::blob::s3::test_support
