// The rate limiter's credential check over the real password worker and a
// metadata store: the three outcomes the limiter keys requests by.

#include "http/local_credential_adapter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "storage/meta/records/users.hpp"
#include "support/temp_dir.hpp"

namespace didiz::http {
namespace {

namespace meta = storage::meta;
using Result = LocalCredentialCheck::Result;

struct AdapterFixture {
  test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.path() / "didiz.db");
  core::async::BlockingPool pool{{.threads = 4, .thread_name = "test-pw"}};
  // A cheap policy: the test is about the mapping, not the cost.
  std::shared_ptr<const driver::users::LocalAuthentication> auth =
      std::make_shared<const driver::users::LocalAuthentication>(meta::AsyncMetaStore(store, pool), pool,
                                                                 *identity::PasswordPolicy::make(64, 1, 1));
  std::shared_ptr<const LocalCredentialCheck> check = local_credential_check(auth);

  std::string add_user(std::string_view name, std::string_view password) {
    auto verifier = identity::hash_password_phc(auth->policy(), password);
    EXPECT_TRUE(verifier);
    auto txn = store.begin_write();
    auto user_name = *identity::canonical_user_name(name);
    auto user = meta::create_server_user_in_txn(*txn, user_name, *verifier, meta::user_change::Created{user_name.display});
    EXPECT_TRUE(user);
    EXPECT_TRUE(txn->commit());
    return user->id;
  }

  LocalCredentialCheck::Outcome verify(std::string name, std::string password) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, check->verify(std::move(name), std::move(password)), boost::asio::use_future);
    io.run();
    return f.get();
  }
};

TEST(LocalCredentialAdapter, VerifiedNotVerifiedAndFailed) {
  AdapterFixture f;
  ASSERT_NE(f.check, nullptr);
  const std::string id = f.add_user("alice", "right password");

  auto ok = f.verify("alice", "right password");
  EXPECT_EQ(ok.result, Result::kVerified);
  EXPECT_EQ(ok.user_id, id);

  for (auto [name, password] : {std::pair{"alice", "wrong"}, std::pair{"nobody", "right password"}}) {
    auto no = f.verify(name, password);
    EXPECT_EQ(no.result, Result::kNotVerified) << name;
    EXPECT_EQ(no.user_id, "") << name;
  }

  // With every admission taken the worker refuses at once: the limiter must
  // see a failed check, not a wrong password.
  std::vector<driver::users::DerivationTicket> held;
  while (auto ticket = f.auth->admit_password_derivation()) held.push_back(std::move(*ticket));
  auto busy = f.verify("alice", "right password");
  EXPECT_EQ(busy.result, Result::kFailed);
  EXPECT_EQ(busy.user_id, "");
  held.clear();
  EXPECT_EQ(f.verify("alice", "right password").result, Result::kVerified);
}

TEST(LocalCredentialAdapter, NoWorkerGivesNoCheck) { EXPECT_EQ(local_credential_check(nullptr), nullptr); }

}  // namespace
}  // namespace didiz::http
