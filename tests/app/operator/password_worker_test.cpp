#include "app/operator/password_worker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <future>

#include "identity/password.hpp"

namespace didiz::app::operator_commands {
namespace {

TEST(PasswordWorker, RefusesBeyondItsAdmissionBoundAndHashesTheRest) {
  boost::asio::io_context io;
  core::async::BlockingPool pool({.threads = 1, .thread_name = "test-pw"});
  // Keep the only pool thread busy so that every admitted derivation is still
  // in flight when the last request arrives.
  std::promise<void> gate;
  auto blocker = pool.spawn([f = gate.get_future().share()] { f.wait(); });
  PasswordWorker worker(pool, *identity::PasswordPolicy::make(8, 1, 1));

  std::vector<std::optional<core::Result<std::string>>> results(kPasswordDerivationCapacity + 1);
  for (auto& slot : results) {
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { slot = co_await worker.hash_password("a long enough password"); },
        boost::asio::detached);
  }
  while (io.poll() > 0) {  // every request reaches its first wait
  }
  ASSERT_TRUE(results.back().has_value());
  ASSERT_FALSE(results.back()->has_value());
  EXPECT_EQ(results.back()->error().message(), "password derivation capacity exhausted");

  gate.set_value();
  io.restart();
  io.run();
  for (std::size_t i = 0; i + 1 < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    ASSERT_TRUE(results[i]->has_value()) << i;
    EXPECT_EQ(identity::verify_password_hash(*identity::PasswordPolicy::make(8, 1, 1), **results[i],
                                             "a long enough password"),
              identity::PasswordVerification::kCurrent);
  }
}

TEST(PasswordWorker, WipesEveryByteOfASecret) {
  for (std::string secret : {std::string("short"), std::string(100, 's')}) {
    const std::size_t capacity = secret.capacity();
    wipe_secret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(secret.data(), capacity), std::string(capacity, '\0'));
  }
}

}  // namespace
}  // namespace didiz::app::operator_commands
