#include "app/operator/password_worker.hpp"

#include <openssl/crypto.h>

namespace didiz::app::operator_commands {

void wipe_secret(std::string& text) {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

PasswordWorker::PasswordWorker(core::async::BlockingPool& pool, identity::PasswordPolicy policy)
    : pool_(&pool),
      policy_(policy),
      capacity_("password derivation capacity", kPasswordDerivationCapacity),
      workers_("password derivation", kPasswordWorkers) {}

boost::asio::awaitable<core::Result<std::string>> PasswordWorker::hash_password(std::string password) const {
  auto admission = capacity_.try_acquire();
  if (!admission) {
    wipe_secret(password);
    co_return std::unexpected(identity::to_error(identity::IdentityError::kCapacityExhausted));
  }
  // A named job, not a temporary inside the co_await expression: g++ 12
  // destroys such temporaries twice when they own memory.
  auto job = [password = std::move(password), policy = policy_]() mutable {
    auto phc = identity::hash_password_phc(policy, password);
    wipe_secret(password);
    return phc;
  };
  auto outcome = co_await pool_->run(workers_, std::move(job));
  if (!outcome) co_return std::unexpected(outcome.error().to_error());
  if (!*outcome) co_return std::unexpected(identity::to_error(outcome->error()));
  co_return std::move(**outcome);
}

}  // namespace didiz::app::operator_commands
