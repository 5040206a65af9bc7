#include "app/acme/serve_acme.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <stdexcept>

#include "app/acme/authority.hpp"
#include "app/acme/state.hpp"
#include "app/acme/web_roots.hpp"
#include "support/temp_dir.hpp"
#include "app/serve/run_sync.hpp"

namespace didiz::app::acme {
namespace {

namespace asio = boost::asio;
using core::async::CancellationToken;
using serve::test_support::run_sync;

// How a fake run behaves.
enum class Ends {
  kWhenStopped,     // success once its token is cancelled
  kFailsAtOnce,     // fails without being stopped
  kFailsWhenStopped,
  kThrows,          // ends abnormally
};

struct Record {
  bool stopped = false;
};

StoppableRun fake(Ends how, std::string message, std::shared_ptr<Record> record) {
  return [how, message, record](CancellationToken stop) -> asio::awaitable<core::Status> {
    if (how == Ends::kFailsAtOnce) co_return core::fail(message);
    if (how == Ends::kThrows) throw std::runtime_error(message);
    co_await stop.cancelled();
    record->stopped = true;
    if (how == Ends::kFailsWhenStopped) co_return core::fail(message);
    co_return core::Status();
  };
}

struct Case {
  const char* what;
  bool shutdown;
  Ends serve;
  Ends task;
  std::string expected;  // empty: success
  bool serving_stopped;
  bool task_stopped;
};

TEST(AcmeListenerRun, WaitsForTheFirstEndAndCombinesBothResults) {
  const Case cases[] = {
      {"shutdown stops both", true, Ends::kWhenStopped, Ends::kWhenStopped, "", true, true},
      {"task error stops serving and is the result unchanged", false, Ends::kWhenStopped, Ends::kFailsAtOnce,
       "ACME state failed: authority down", true, false},
      {"serving ending by itself stops the task", false, Ends::kFailsAtOnce, Ends::kWhenStopped,
       "accept broke", false, true},
      {"both failing give one labelled message", false, Ends::kFailsWhenStopped, Ends::kFailsAtOnce,
       "ACME listener: accept broke; ACME task: ACME state failed: authority down", true, false},
      {"a task that ends abnormally is a join failure", false, Ends::kWhenStopped, Ends::kThrows,
       "join ACME task", true, false},
  };
  for (const auto& c : cases) {
    auto serve_record = std::make_shared<Record>();
    auto task_record = std::make_shared<Record>();
    const bool task_fails = c.task == Ends::kFailsAtOnce || c.task == Ends::kThrows;
    const std::string task_message = c.task == Ends::kThrows ? "boom" : "ACME state failed: authority down";
    CancellationToken shutdown;
    bool started_called = false;
    auto body = [&]() -> asio::awaitable<core::Status> {
      if (c.shutdown) {
        // Cancel once both runs are waiting.
        auto ex = co_await asio::this_coro::executor;
        asio::post(ex, [shutdown] { shutdown.cancel(); });
      }
      co_return co_await run_listener_with_task(shutdown, fake(c.serve, "accept broke", serve_record),
                                                fake(c.task, task_message, task_record),
                                                [&] { started_called = true; });
    };
    const core::Status result = run_sync(body());
    EXPECT_TRUE(started_called) << c.what;
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message(), c.expected) << c.what;
    }
    EXPECT_EQ(serve_record->stopped, c.serving_stopped) << c.what;
    EXPECT_EQ(task_record->stopped, c.task_stopped && !task_fails) << c.what;
    EXPECT_FALSE(shutdown.is_cancelled() && !c.shutdown) << c.what << ": the run never cancels the shutdown token";
  }
}

TEST(AcmeListenerRun, DomainsInDebugListForm) {
  EXPECT_EQ(debug_list({"didiz.test", "www.didiz.test"}), R"(["didiz.test", "www.didiz.test"])");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a\"b"}), R"(["a\"b"])");
}

TEST(AcmeAuthority, StagingSelectsTheDirectoryAndTheTestOverrideMustBeHttps) {
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(choose_authority(false, none).value().directory_url, kProductionDirectory);
  EXPECT_EQ(choose_authority(true, none).value().directory_url, kStagingDirectory);
  EXPECT_FALSE(choose_authority(false, none).value().extra_ca_file);

  auto with = [](std::string url) {
    return [url](std::string_view name) -> std::optional<std::string> {
      if (name == kDirectoryVariable) return url;
      if (name == kCaFileVariable) return std::string("/roots.pem");
      return std::nullopt;
    };
  };
  auto chosen = choose_authority(true, with("https://127.0.0.1:14000/dir"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->directory_url, "https://127.0.0.1:14000/dir");
  EXPECT_EQ(chosen->extra_ca_file, std::filesystem::path("/roots.pem"));
  for (const char* refused : {"http://127.0.0.1:14000/dir", "ftp://x/dir", "127.0.0.1:14000"}) {
    auto r = choose_authority(false, with(refused));
    ASSERT_FALSE(r) << refused;
    EXPECT_NE(r.error().message().find("must be an https URL"), std::string::npos);
  }
}

TEST(AcmeAuthority, AnExtraCaFileWithoutCertificatesIsRefused) {
  Authority a{"https://ca.test/dir", std::filesystem::path("/nonexistent/roots.pem")};
  EXPECT_FALSE(authority_tls(a));
  a.extra_ca_file.reset();
  EXPECT_TRUE(authority_tls(a));
}

TEST(AcmeRenewal, DueAtTheMarginOrAThirdOfAShortLifetime) {
  const RenewalPolicy policy;  // 30 days
  struct Case {
    std::chrono::hours lifetime;
    std::chrono::hours before_end;
  };
  const Case cases[] = {
      {std::chrono::hours(24 * 90), std::chrono::hours(24 * 30)},  // 90 days: the margin
      {std::chrono::hours(24 * 6), std::chrono::hours(24 * 2)},    // short-lived: a third
      {std::chrono::hours(24 * 365 * 5), std::chrono::hours(24 * 30)},
  };
  for (const auto& c : cases) {
    const SystemTime start = std::chrono::system_clock::from_time_t(1'700'000'000);
    const CertifiedKey cert({}, nullptr, start, start + c.lifetime);
    EXPECT_EQ(renewal_due(cert, policy), start + c.lifetime - c.before_end) << c.lifetime.count();
  }
}

TEST(AcmeRenewal, AFailedRenewalBacksOffWhileTheCertificateStaysValid) {
  const RenewalPolicy policy;  // 60 s doubling up to 1 h
  const SystemTime now = std::chrono::system_clock::from_time_t(1'700'000'000);
  const CertifiedKey valid({}, nullptr, now - std::chrono::hours(24 * 80), now + std::chrono::hours(24 * 10));
  std::chrono::seconds backoff{0};
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) {
    const auto next = retry_after_failure(&valid, now, backoff, policy);
    ASSERT_TRUE(next);
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*next - now).count());
  }
  EXPECT_EQ(waits, (std::vector<long>{60, 120, 240, 480, 960, 1920, 3600, 3600}));

  // No certificate, or one that ends before the next attempt: the failure stands.
  backoff = std::chrono::seconds(0);
  EXPECT_FALSE(retry_after_failure(nullptr, now, backoff, policy));
  const CertifiedKey ending({}, nullptr, now - std::chrono::hours(24), now + std::chrono::seconds(90));
  backoff = std::chrono::seconds(0);
  EXPECT_TRUE(retry_after_failure(&ending, now, backoff, policy));   // 60 s: still valid then
  EXPECT_FALSE(retry_after_failure(&ending, now, backoff, policy));  // 120 s: expired by then
}

TEST(AcmeAuthority, TheHandshakeTrustsOnlyTheBuiltInRootsAndTheExtraFile) {
  test_support::TempDir tmp;
  auto extra = validation_certificate("ca.test", "x").value();
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, extra->leaf());
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  const auto ca_file = tmp.write("extra.pem", std::string(data, static_cast<std::size_t>(len)));
  BIO_free(bio);

  auto tls = authority_tls(Authority{"https://ca.test/dir", ca_file});
  ASSERT_TRUE(tls);
  ASSERT_TRUE(tls->verify_peer);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // What a system store would have put there is gone after the hook.
  auto stray = validation_certificate("stray.test", "x").value();
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), stray->leaf());
  ASSERT_TRUE(tls->ssl_ctx_hook(ctx));
  STACK_OF(X509)* certs = X509_STORE_get1_all_certs(SSL_CTX_get_cert_store(ctx));
  const int count = sk_X509_num(certs);
  bool has_extra = false;
  bool has_stray = false;
  for (int i = 0; i < count; ++i) {
    has_extra = has_extra || X509_cmp(sk_X509_value(certs, i), extra->leaf()) == 0;
    has_stray = has_stray || X509_cmp(sk_X509_value(certs, i), stray->leaf()) == 0;
  }
  sk_X509_pop_free(certs, X509_free);
  SSL_CTX_free(ctx);
  EXPECT_EQ(static_cast<std::size_t>(count), web_root_certificates().size() + 1);
  EXPECT_TRUE(has_extra);
  EXPECT_FALSE(has_stray);
}

}  // namespace
}  // namespace didiz::app::acme
