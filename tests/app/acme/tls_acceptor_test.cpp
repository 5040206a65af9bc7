#include "app/acme/tls_acceptor.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace didiz::app::acme {
namespace {

std::vector<unsigned char> bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> out;
  for (int b : list) out.push_back(static_cast<unsigned char>(b));
  return out;
}

std::vector<unsigned char> alpn_body(const std::vector<std::string>& names) {
  std::vector<unsigned char> list;
  for (const auto& n : names) {
    list.push_back(static_cast<unsigned char>(n.size()));
    list.insert(list.end(), n.begin(), n.end());
  }
  std::vector<unsigned char> out{static_cast<unsigned char>(list.size() >> 8), static_cast<unsigned char>(list.size())};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

TEST(AcmeTlsAcceptor, AlpnListsAreReadOrRefusedWhole) {
  EXPECT_EQ(parse_alpn_extension(alpn_body({"acme-tls/1"})), std::vector<std::string>{"acme-tls/1"});
  EXPECT_EQ(parse_alpn_extension(alpn_body({"acme-tls/1", "http/1.1"})),
            (std::vector<std::string>{"acme-tls/1", "http/1.1"}));
  struct Case {
    const char* what;
    std::vector<unsigned char> body;
  };
  const Case malformed[] = {
      {"empty", {}},
      {"list length only", bytes({0, 0})},
      {"list length beyond the body", bytes({0, 5, 2, 'h', '2'})},
      {"name running past the list", bytes({0, 3, 5, 'h', '2'})},
      {"empty name", bytes({0, 1, 0})},
  };
  for (const auto& c : malformed) EXPECT_FALSE(parse_alpn_extension(c.body)) << c.what;
}

TEST(AcmeTlsAcceptor, ServerNameIsTheHostNameEntry) {
  const auto body = bytes({0, 13, 0, 0, 10, 'd', 'i', 'd', 'i', 'z', '.', 't', 'e', 's', 't'});
  EXPECT_EQ(parse_server_name_extension(body), "didiz.test");
  EXPECT_FALSE(parse_server_name_extension(bytes({0, 13, 0, 0, 10, 'd'})));
  EXPECT_FALSE(parse_server_name_extension(bytes({0, 4, 1, 0, 1, 'x'})));  // no host_name entry
  EXPECT_FALSE(parse_server_name_extension({}));
}

}  // namespace
}  // namespace didiz::app::acme

namespace didiz::app::acme {
namespace {

// One TLS handshake between a client and the acceptor's context over an
// in-memory BIO pair.
class Handshake {
 public:
  Handshake(boost::asio::ssl::context& server_ctx, const std::string& alpn_wire, const char* server_name) {
    client_ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client_ctx_, SSL_VERIFY_NONE, nullptr);
    client_ = SSL_new(client_ctx_);
    server_ = SSL_new(server_ctx.native_handle());
    BIO* a = nullptr;
    BIO* b = nullptr;
    BIO_new_bio_pair(&a, 0, &b, 0);
    SSL_set_bio(client_, a, a);
    SSL_set_bio(server_, b, b);
    SSL_set_connect_state(client_);
    SSL_set_accept_state(server_);
    if (server_name != nullptr) SSL_set_tlsext_host_name(client_, server_name);
    if (!alpn_wire.empty())
      SSL_set_alpn_protos(client_, reinterpret_cast<const unsigned char*>(alpn_wire.data()),
                          static_cast<unsigned>(alpn_wire.size()));
  }
  ~Handshake() {
    SSL_free(client_);
    SSL_free(server_);
    SSL_CTX_free(client_ctx_);
  }

  bool run() {
    for (int i = 0; i < 50; ++i) {
      const int c = SSL_do_handshake(client_);
      const int s = SSL_do_handshake(server_);
      if (c == 1 && s == 1) return true;
      if (!pending(client_, c) || !pending(server_, s)) return false;
    }
    return false;
  }

  std::string alpn() const {
    const unsigned char* p = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(client_, &p, &len);
    return std::string(reinterpret_cast<const char*>(p), len);
  }
  X509* peer() const { return SSL_get0_peer_certificate(client_); }
  SSL* client() const { return client_; }
  SSL* server() const { return server_; }

 private:
  static bool pending(SSL* s, int rc) {
    if (rc == 1) return true;
    const int e = SSL_get_error(s, rc);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
  }
  SSL_CTX* client_ctx_ = nullptr;
  SSL* client_ = nullptr;
  SSL* server_ = nullptr;
};

std::string wire(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    out += static_cast<char>(n.size());
    out += n;
  }
  return out;
}

struct Acceptor {
  std::shared_ptr<DeployedCertificate> deployed = std::make_shared<DeployedCertificate>();
  std::shared_ptr<ValidationCertificates> validations = std::make_shared<ValidationCertificates>();
  std::shared_ptr<boost::asio::ssl::context> context = acme_tls_context(deployed, validations).value();
};

TEST(AcmeTlsAcceptor, AValidationHandshakeGetsTheValidationCertificateAndNoHttp) {
  Acceptor acceptor;
  auto validation = validation_certificate("didiz.test", "token.thumbprint").value();
  acceptor.validations->put("didiz.test", validation);
  acceptor.deployed->deploy(validation_certificate("didiz.test", "other").value());

  Handshake h(*acceptor.context, wire({"acme-tls/1"}), "DIDIZ.test");
  ASSERT_TRUE(h.run());
  EXPECT_EQ(h.alpn(), "acme-tls/1");
  EXPECT_EQ(X509_cmp(h.peer(), validation->leaf()), 0);
  // Whatever the client sends next, the server reads the connection as closed.
  const std::string request = "GET /+health HTTP/1.1\r\nHost: didiz.test\r\n\r\n";
  SSL_write(h.client(), request.data(), static_cast<int>(request.size()));
  char buf[64];
  const int n = SSL_read(h.server(), buf, sizeof buf);
  EXPECT_LE(n, 0);
  EXPECT_EQ(SSL_get_error(h.server(), n), SSL_ERROR_ZERO_RETURN);
}

TEST(AcmeTlsAcceptor, OtherHandshakesGetTheDeployedCertificateAndNoAlpn) {
  Acceptor acceptor;
  auto validation = validation_certificate("didiz.test", "token.thumbprint").value();
  acceptor.validations->put("didiz.test", validation);
  auto deployed = validation_certificate("didiz.test", "deployed").value();
  acceptor.deployed->deploy(deployed);

  struct Case {
    std::vector<std::string> alpn;
    const char* name;
  };
  const Case cases[] = {
      {{"acme-tls/1", "http/1.1"}, "didiz.test"},
      {{"h2"}, "didiz.test"},
      {{}, "didiz.test"},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    Handshake h(*acceptor.context, wire(c.alpn), c.name);
    ASSERT_TRUE(h.run()) << wire(c.alpn);
    EXPECT_EQ(h.alpn(), "") << wire(c.alpn);
    EXPECT_EQ(X509_cmp(h.peer(), deployed->leaf()), 0) << wire(c.alpn);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_GT(SSL_write(h.client(), request.data(), static_cast<int>(request.size())), 0);
    char buf[64];
    EXPECT_EQ(SSL_read(h.server(), buf, sizeof buf), static_cast<int>(request.size())) << wire(c.alpn);
  }
}

TEST(AcmeTlsAcceptor, HandshakesFailWithoutACertificateToServe) {
  Acceptor acceptor;
  // Nothing deployed yet.
  EXPECT_FALSE(Handshake(*acceptor.context, wire({"http/1.1"}), "didiz.test").run());
  // A validation handshake for a name with no pending authorization.
  acceptor.deployed->deploy(validation_certificate("didiz.test", "deployed").value());
  EXPECT_FALSE(Handshake(*acceptor.context, wire({"acme-tls/1"}), "didiz.test").run());
  EXPECT_FALSE(Handshake(*acceptor.context, wire({"acme-tls/1"}), nullptr).run());
  // The swap is seen by the next handshake.
  auto next = validation_certificate("didiz.test", "next").value();
  acceptor.deployed->deploy(next);
  Handshake h(*acceptor.context, wire({}), "didiz.test");
  ASSERT_TRUE(h.run());
  EXPECT_EQ(X509_cmp(h.peer(), next->leaf()), 0);
}

}  // namespace
}  // namespace didiz::app::acme
