// The provider transport against a real HTTPS server on loopback whose
// certificate comes from a CA made by openssl for the test and trusted only
// through SSL_CERT_FILE.
#include "driver/login/oidc_transport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "identity/oidc/fetch.hpp"
#include "support/temp_dir.hpp"

namespace didiz::driver::login {
namespace {

namespace asio = boost::asio;
namespace oidc = identity::oidc;

constexpr const char* kServer = R"(import http.server, ssl, sys, os
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        b = b'{"issuer":"x"}'
        self.send_response(200)
        self.send_header('content-type', 'application/json')
        self.send_header('cache-control', 'max-age=120')
        self.send_header('content-length', str(len(b)))
        self.end_headers()
        self.wfile.write(b)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = ctx.wrap_socket(s.socket, server_side=True)
with open(sys.argv[3] + '.tmp', 'w') as f:
    f.write('%d %d' % (s.server_address[1], os.getpid()))
os.rename(sys.argv[3] + '.tmp', sys.argv[3])
s.serve_forever()
)";

class LoopbackTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto d = dir.path().string();
    std::ofstream(dir.path() / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(dir.path() / "server.py") << kServer;
    const std::string cmd = "cd '" + d + "' && " +
                            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=test-ca 2>/dev/null && "
                            "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null && "
                            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 "
                            "-extfile san.ext 2>/dev/null && "
                            "(/usr/bin/python3 server.py srv.pem srv.key port >/dev/null 2>&1 &)";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (int i = 0; i < 200 && !std::filesystem::exists(dir.path() / "port"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream in(dir.path() / "port");
    ASSERT_TRUE(in >> port >> pid);
  }
  void TearDown() override {
    if (pid > 0) ::kill(pid, SIGTERM);
    ::unsetenv("SSL_CERT_FILE");
  }

  std::expected<std::pair<std::string, oidc::CacheDirectives>, oidc::OidcFetchFailure> fetch(
      upstream::TrustedHosts trusted) {
    auto roots = LoginTrustRoots::build(std::nullopt);
    EXPECT_TRUE(roots);
    asio::io_context io;
    auto transport = std::make_shared<OidcProviderTransport>(
        net::HttpEngine::create(io.get_executor()), std::make_shared<upstream::TrustedHosts>(std::move(trusted)),
        nullptr, std::chrono::seconds(10), *roots);
    oidc::OidcRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/.well-known/openid-configuration";
    std::optional<std::expected<std::pair<std::string, oidc::CacheDirectives>, oidc::OidcFetchFailure>> out;
    asio::co_spawn(io, oidc::fetch_oidc_json(std::move(r), *transport, oidc::kOidcDocumentLimit),
                   [&](std::exception_ptr, auto result) { out = std::move(result); });
    io.run();
    return std::move(*out);
  }

  test_support::TempDir dir;
  int port = 0;
  int pid = 0;
};

TEST_F(LoopbackTls, FetchesThroughTheGuardWithTheCaFromSslCertFile) {
  ::setenv("SSL_CERT_FILE", (dir.path() / "ca.pem").c_str(), 1);
  auto got = fetch({"127.0.0.1"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, R"({"issuer":"x"})");
  EXPECT_EQ(got->second.max_age, 120);
  // The loopback address is refused when it is not a trusted host.
  EXPECT_EQ(fetch({}).error(), oidc::OidcFetchFailure::kUnavailable);
}

TEST_F(LoopbackTls, UnknownCaFailsTheHandshake) {
  ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  EXPECT_EQ(fetch({"127.0.0.1"}).error(), oidc::OidcFetchFailure::kUnavailable);
}

}  // namespace
}  // namespace didiz::driver::login
