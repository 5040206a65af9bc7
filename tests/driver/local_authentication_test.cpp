#include "driver/users/local_authentication.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "storage/meta/records/users.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::users {
namespace {

namespace meta = storage::meta;

struct Fixture {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  core::async::BlockingPool pool{{.threads = 6, .thread_name = "test-pw"}};
  LocalAuthentication auth{meta::AsyncMetaStore(store, pool), pool};

  std::string add_user(std::string_view name, std::optional<std::string> verifier, bool disabled = false) {
    auto txn = store.begin_write();
    auto user_name = *identity::canonical_user_name(name);
    auto user = meta::create_server_user_in_txn(*txn, user_name, verifier, meta::user_change::Created{user_name.display});
    EXPECT_TRUE(user);
    if (disabled) {
      user->state = identity::ServerUserState::kDisabled;
      EXPECT_TRUE(meta::put_server_user_in_txn(*txn, *user));
    }
    EXPECT_TRUE(txn->commit());
    return user->id;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return f.get();
  }

  std::expected<LocalVerification, LocalUserError> verify(std::string name, std::string password) {
    return run(auth.verify_local_password(std::move(name), std::move(password)));
  }
};

std::string phc(std::uint32_t memory_kib, std::string_view password) {
  return *identity::hash_password_phc(*identity::PasswordPolicy::make(memory_kib, 2, 1), password);
}

TEST(LocalAuthentication, VerifiesAndRehashesAnOutdatedVerifier) {
  Fixture f;
  const std::string id = f.add_user("alice", phc(65536, "correct horse battery"));
  auto wrong = f.verify("alice", "wrong password");
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(std::holds_alternative<NotAuthenticated>(*wrong));
  EXPECT_EQ(f.auth.derivations_started(), 1u);

  auto right = f.verify("Alice", "correct horse battery");
  ASSERT_TRUE(right) << right.error().text();
  ASSERT_TRUE(std::holds_alternative<identity::ServerUser>(*right));
  EXPECT_EQ(std::get<identity::ServerUser>(*right).id, id);
  EXPECT_EQ(f.auth.derivations_started(), 3u);  // verify and rehash
  auto stored = meta::read_user_verifier(f.store, id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->verifier.find("$m=19456,t=2,p=1$"), std::string::npos) << (*stored)->verifier;
  EXPECT_EQ(identity::verify_password_hash(identity::PasswordPolicy::system(), (*stored)->verifier,
                                           "correct horse battery"),
            identity::PasswordVerification::kCurrent);
  EXPECT_EQ(f.auth.available_admissions(), kPasswordDerivationCapacity);
}

TEST(LocalAuthentication, OfTwoConcurrentRehashesOneWins) {
  Fixture f;
  f.add_user("bob", phc(1024, "another long password"));
  boost::asio::io_context io;
  auto a = boost::asio::co_spawn(io, f.auth.verify_local_password("bob", "another long password"), boost::asio::use_future);
  auto b = boost::asio::co_spawn(io, f.auth.verify_local_password("bob", "another long password"), boost::asio::use_future);
  io.run();
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && rb);
  const int verified = std::holds_alternative<identity::ServerUser>(*ra) + std::holds_alternative<identity::ServerUser>(*rb);
  EXPECT_EQ(verified, 1);
}

TEST(LocalAuthentication, UsersWithoutAUsableVerifierCostOneDerivation) {
  Fixture f;
  f.add_user("carol", phc(19456, "carols own password"), /*disabled=*/true);
  f.add_user("dave", std::nullopt);
  const char* names[] = {"nobody", "carol", "dave", "   "};
  std::uint64_t before = f.auth.derivations_started();
  for (const char* name : names) {
    auto r = f.verify(name, name == std::string("carol") ? "carols own password" : "");
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    EXPECT_TRUE(std::holds_alternative<NotAuthenticated>(*r)) << name;
    EXPECT_EQ(f.auth.derivations_started(), before + 1) << name;
    before = f.auth.derivations_started();
  }
}

TEST(LocalAuthentication, ANinthAdmissionFailsAtOnceWithoutReadingAnything) {
  Fixture f;
  std::vector<DerivationTicket> held;
  for (std::size_t i = 0; i < kPasswordDerivationCapacity; ++i) held.push_back(*f.auth.admit_password_derivation());
  // Every pool thread is busy: a store read would never finish.
  std::promise<void> gate;
  auto shared = gate.get_future().share();
  std::vector<core::async::JoinHandle<void>> blockers;
  for (int i = 0; i < 6; ++i) blockers.push_back(f.pool.spawn([shared] { shared.wait(); }));
  auto r = f.verify("nobody", "x");
  gate.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "password derivation capacity exhausted");
  EXPECT_EQ(f.auth.derivations_started(), 0u);
  held.pop_back();
  EXPECT_TRUE(f.auth.admit_password_derivation());
}

TEST(LocalAuthentication, ACancelledCallerHoldsItsAdmissionUntilTheJobEnds) {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  core::async::BlockingPool pool{{.threads = 1, .thread_name = "test-pw"}};
  core::async::BlockingPool store_pool{{.threads = 2, .thread_name = "test-meta"}};
  LocalAuthentication auth(meta::AsyncMetaStore(store, store_pool), pool);

  std::promise<void> gate;
  auto blocker = pool.spawn([f = gate.get_future().share()] { f.wait(); });
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        (void)co_await auth.verify_local_password("nobody", "a password");
        finished = true;
      },
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
  // Let the store read finish and the job be spawned.
  for (int i = 0; i < 200; ++i) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(auth.available_admissions(), kPasswordDerivationCapacity - 1);
  cancel.emit(boost::asio::cancellation_type::terminal);
  io.restart();
  io.run();
  EXPECT_FALSE(finished);
  EXPECT_EQ(auth.available_admissions(), kPasswordDerivationCapacity - 1);  // the job still holds it
  gate.set_value();
  pool.shutdown();
  for (int i = 0; i < 1000 && auth.available_admissions() != kPasswordDerivationCapacity; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(auth.available_admissions(), kPasswordDerivationCapacity);
  EXPECT_EQ(auth.derivations_started(), 1u);
}

TEST(LocalAuthentication, BootstrapsTheFirstAdministratorOnce) {
  Fixture f;
  auto first = f.run(f.auth.bootstrap_administrator("Admin", "a long administrator password"));
  ASSERT_TRUE(first) << first.error().text();
  auto again = f.run(f.auth.bootstrap_administrator("Other", "a long administrator password"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "an administrator grant already exists");
  EXPECT_EQ(f.auth.derivations_started(), 2u);  // paid before the store refused
  auto signed_in = f.verify("admin", "a long administrator password");
  ASSERT_TRUE(signed_in);
  EXPECT_TRUE(std::holds_alternative<identity::ServerUser>(*signed_in));
}

}  // namespace
}  // namespace didiz::driver::users

namespace didiz::driver::users {
namespace {

TEST(WipeSecret, OverwritesEveryByteOfTheBuffer) {
  for (std::string secret : {std::string("short"), std::string(100, 's')}) {
    const std::size_t capacity = secret.capacity();
    wipe_secret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(secret.data(), capacity), std::string(capacity, '\0'));
  }
}

}  // namespace
}  // namespace didiz::driver::users
