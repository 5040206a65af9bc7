#pragma once
// Test support for the OIDC code: a scripted provider behind the HTTP client
// interface, RSA keys made by OpenSSL at test time, signed tokens, and a way
// to run one coroutine to completion.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/codec/codec.hpp"
#include "core/text/base64.hpp"
#include "identity/oidc/http_client.hpp"

namespace didiz::identity::oidc::test_support {

namespace asio = boost::asio;

template <class T>
T run(asio::io_context& ctx, asio::awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(ctx, std::move(op), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  ctx.restart();
  ctx.run();
  return std::move(*out);
}

// One canned answer.
struct Canned {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers{{"content-type", "application/json"}};
  std::vector<std::string> frames;  // body, frame by frame
  bool send_fails = false;          // no answer at all
  bool body_fails = false;          // an error frame after the frames
  bool hang = false;                // never answers (until cancelled)
};

inline Canned json(std::string body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  Canned c;
  c.frames = {std::move(body)};
  for (auto& h : extra) c.headers.push_back(std::move(h));
  return c;
}

inline Canned unreachable() {
  Canned c;
  c.send_fails = true;
  return c;
}

class FrameList final : public core::http::FrameSource {
 public:
  FrameList(std::vector<std::string> frames, bool fail) : frames_(frames.begin(), frames.end()), fail_(fail) {}
  asio::awaitable<core::http::Frame> next() override {
    if (!frames_.empty()) {
      std::string f = std::move(frames_.front());
      frames_.pop_front();
      co_return core::Result<std::string>(std::move(f));
    }
    if (fail_) {
      fail_ = false;
      co_return core::Result<std::string>(std::unexpected(core::Error("connection reset")));
    }
    co_return std::nullopt;
  }
  core::http::SizeHint size_hint() const override { return {}; }

 private:
  std::deque<std::string> frames_;
  bool fail_;
};

// Answers each URL from its script: the front answer, or the last one again
// when only one is left. Counts requests per URL; refuses destinations on
// hosts listed in `refused_hosts`.
class ScriptedProvider final : public OidcHttpClient {
 public:
  mutable std::map<std::string, std::deque<Canned>> script;
  mutable std::map<std::string, int> sent;
  mutable std::vector<OidcRequest> requests;
  std::vector<std::string> refused_hosts;

  bool allows_destination(const core::url::Url& url) const override {
    for (const auto& h : refused_hosts) {
      if (url.host_str() == h) return false;
    }
    return true;
  }

  asio::awaitable<std::expected<OidcAnswer, OidcSendFailed>> send(OidcRequest request) const override {
    ++sent[request.url];
    const std::string url = request.url;
    requests.push_back(std::move(request));
    auto it = script.find(url);
    if (it == script.end() || it->second.empty()) co_return std::unexpected(OidcSendFailed{});
    Canned c = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    if (c.hang) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await t.async_wait(asio::use_awaitable);
    }
    if (c.send_fails) co_return std::unexpected(OidcSendFailed{});
    OidcAnswer a;
    a.status = c.status;
    for (auto& [k, v] : c.headers) a.headers.append(k, v);
    a.body = core::http::Body::from_source(std::make_unique<FrameList>(std::move(c.frames), c.body_fails));
    co_return a;
  }

  int total_sent() const {
    int n = 0;
    for (auto& [k, v] : sent) n += v;
    return n;
  }
};

// An RSA key pair made by OpenSSL.
class TestKey {
 public:
  explicit TestKey(unsigned bits) : pkey_(EVP_RSA_gen(bits), &EVP_PKEY_free) {}

  std::string component(const char* name) const {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(pkey_.get(), name, &bn);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
  }
  std::string n() const { return component(OSSL_PKEY_PARAM_RSA_N); }
  std::string e() const { return component(OSSL_PKEY_PARAM_RSA_E); }

  std::string sign(std::string_view input) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey_.get());
    std::size_t len = 0;
    EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    return sig;
  }

  // One JWK of this key; `extra` members are spliced in as written.
  std::string jwk(std::string_view kid, std::string_view extra = "") const {
    std::string s = R"({"kty":"RSA","kid":")" + std::string(kid) + R"(","n":")" + core::text::base64url_encode(n()) +
                    R"(","e":")" + core::text::base64url_encode(e()) + "\"";
    if (!extra.empty()) s += "," + std::string(extra);
    return s + "}";
  }

  // A compact token over `header` and `payload` JSON texts.
  std::string token(std::string_view header, std::string_view payload) const {
    std::string input = core::text::base64url_encode(header) + "." + core::text::base64url_encode(payload);
    return input + "." + core::text::base64url_encode(sign(input));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey_;
};

inline std::string jwk_set(const std::vector<std::string>& jwks) {
  std::string s = R"({"keys":[)";
  for (std::size_t i = 0; i < jwks.size(); ++i) s += (i ? "," : "") + jwks[i];
  return s + "]}";
}

}  // namespace didiz::identity::oidc::test_support
