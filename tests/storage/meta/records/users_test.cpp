#include "storage/meta/records/users.hpp"

#include <gtest/gtest.h>

#include "storage/meta/records/bootstrap.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::TempDir;

constexpr std::string_view kUserId = "usr_0123456789abcdef0123456789abcdef";

void put_row(const MetaStore& store, const TableDef& def, std::string_view key, std::string_view value) {
  auto txn = store.begin_write();
  ASSERT_TRUE(txn.has_value());
  auto table = txn->open_write_table(def);
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(table->insert(key, value).has_value());
  ASSERT_TRUE(txn->commit().has_value());
}

std::optional<std::string> get_row(const MetaStore& store, const TableDef& def, std::string_view key) {
  auto txn = store.begin_read();
  EXPECT_TRUE(txn.has_value());
  auto table = txn->open_table(def);
  EXPECT_TRUE(table.has_value());
  if (!*table) return std::nullopt;
  auto row = (*table)->get(key);
  EXPECT_TRUE(row.has_value());
  return *row;
}

// A user created through the store's own writer, with a verifier.
ServerUser create_user(const MetaStore& store, std::string_view display, std::optional<std::string> verifier) {
  auto txn = store.begin_write();
  EXPECT_TRUE(txn.has_value());
  auto name = identity::canonical_user_name(display);
  EXPECT_TRUE(name.has_value());
  auto user = create_server_user_in_txn(*txn, *name, verifier, user_change::Created{name->display});
  EXPECT_TRUE(user.has_value()) << user.error().text();
  EXPECT_TRUE(txn->commit().has_value());
  return *user;
}

TEST(UserRecords, StoredFormsRoundTripByteForByte) {
  const std::string user =
      R"({"id":"usr_0123456789abcdef0123456789abcdef","name":{"display":"Straße","canonical":"strasse"},)"
      R"("state":"disabled","revision":3,"session_epoch":7})";
  auto decoded = decode_server_user(user);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(decoded->state, ServerUserState::kDisabled);
  EXPECT_EQ(encode_server_user(*decoded), user);

  const std::vector<std::string> events = {
      R"({"user_id":"u","sequence":1,"change":{"kind":"created","display_name":"A"}})",
      R"({"user_id":"u","sequence":1,"change":{"kind":"administrator_bootstrapped","display_name":"A"}})",
      R"({"user_id":"u","sequence":2,"change":{"kind":"renamed","previous_display_name":"A","display_name":"B"}})",
      R"({"user_id":"u","sequence":3,"change":{"kind":"disabled"}})",
      R"({"user_id":"u","sequence":4,"change":{"kind":"reactivated"}})",
  };
  for (const auto& text : events) {
    auto event = decode_server_user_event(text);
    ASSERT_TRUE(event.has_value()) << text << ": " << event.error().text();
    EXPECT_EQ(encode_server_user_event(*event), text);
  }
  EXPECT_EQ(encode_user_verifier("$argon2id$v=19$\"x\\"), R"("$argon2id$v=19$\"x\\")");
}

TEST(UserRecords, ReaderRules) {
  struct Case {
    std::string json;
    std::optional<std::string> error;  // a fragment of the decode error, or none
  };
  const std::vector<Case> cases = {
      {R"({"id":"u","name":{"display":"A","canonical":"a"},"state":"active","revision":1})", std::nullopt},
      {R"({"id":"u","name":{"display":"A","canonical":"a"},"state":"active"})", "missing field `revision`"},
      {R"({"id":"u","name":{"display":"A"},"state":"active","revision":1})", "missing field `canonical`"},
      {R"({"id":"u","id":"v","name":{"display":"A","canonical":"a"},"state":"active","revision":1})",
       "duplicate field `id`"},
      {R"({"id":"u","name":{"display":"A","canonical":"a"},"state":"Active","revision":1})", "unknown variant"},
      {R"(["u",{"display":"A","canonical":"a"},"active",1,2])", std::nullopt},
      {R"({"x":1,"id":"u","name":{"display":"A","canonical":"a"},"state":"active","revision":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto user = decode_server_user(c.json);
    if (!c.error) {
      EXPECT_TRUE(user.has_value()) << c.json << ": " << user.error().text();
    } else {
      ASSERT_FALSE(user.has_value()) << c.json;
      EXPECT_EQ(user.error().kind(), MetaErrorKind::Decode);
      EXPECT_NE(user.error().text().find(*c.error), std::string::npos) << user.error().text();
    }
  }
  EXPECT_EQ(decode_server_user(cases[0].json)->session_epoch, 0u);
}

TEST(UserRecords, EventKeysSortBySequence) {
  EXPECT_EQ(server_user_event_key("usr_x", 1), "usr_x/00000000000000000001");
  EXPECT_EQ(server_user_event_key("usr_x", 12), "usr_x/00000000000000000012");
  EXPECT_LT(server_user_event_key("usr_x", 9), server_user_event_key("usr_x", 12));
  EXPECT_LT(server_user_event_key("usr_x", 12), server_user_event_key("usr_x", 100));
  EXPECT_EQ(server_user_event_key("usr_x", UINT64_MAX), "usr_x/18446744073709551615");
}

TEST(UserStore, FindsByCanonicalNameAndRefusesBlankNames) {
  TempDir dir;
  auto store = open_store(dir);
  auto alice = create_user(store, "  Straße ", std::nullopt);
  EXPECT_EQ(alice.name.display, "Straße");
  EXPECT_EQ(alice.revision, 1u);
  EXPECT_EQ(alice.session_epoch, 0u);
  for (std::string_view typed : {"STRASSE", "strasse", " Straße"}) {
    auto found = find_user_by_name(store, typed);
    ASSERT_TRUE(found.has_value()) << typed;
    ASSERT_TRUE(found->has_value()) << typed;
    EXPECT_EQ(**found, alice);
  }
  auto blank = find_user_by_name(store, "   ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(blank.error().is_invalid_name());
  EXPECT_EQ(blank.error().text(), "user display name cannot be empty");

  // A name row whose user row is missing finds nobody.
  put_row(store, tables::kServerUserName, "ghost", kUserId);
  auto ghost = find_user_by_name(store, "Ghost");
  ASSERT_TRUE(ghost.has_value());
  EXPECT_FALSE(ghost->has_value());

  // The first event is stored under sequence 1.
  auto event = get_row(store, tables::kServerUserEvent, server_user_event_key(alice.id, 1));
  ASSERT_TRUE(event.has_value());
  EXPECT_NE(event->find(R"("kind":"created")"), std::string::npos);

  // A second user with the same canonical name is refused.
  auto txn = store.begin_write();
  ASSERT_TRUE(txn.has_value());
  auto again = create_server_user_in_txn(*txn, *identity::canonical_user_name("STRASSE"), std::nullopt,
                                         user_change::Created{"STRASSE"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "user identity strasse already exists");
}

TEST(UserStore, DisplayNamesWithControlCharactersAreRefused) {
  // A tab or line feed inside a name would split a tab-separated output line;
  // an escape sequence would drive the operator's terminal.
  TempDir dir;
  auto store = open_store(dir);
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"Ada Lovelace", true}, {"Zo\xc3\xab", true},   {"a\tb", false},       {"a\nb", false},
      {"ad\x1b[2Jmin", false}, {"c1\xc2\x9bx", false}, {"del\x7fx", false}, {"  trimmed\t", true},
  };
  for (const Case& c : cases) {
    auto name = identity::canonical_user_name(c.name);
    ASSERT_TRUE(name.has_value()) << c.name;
    auto txn = store.begin_write();
    ASSERT_TRUE(txn.has_value());
    auto made = create_server_user_in_txn(*txn, *name, std::nullopt, user_change::Created{name->display});
    EXPECT_EQ(made.has_value(), c.accepted) << c.name;
    if (!made) {
      EXPECT_NE(made.error().text().find("must not contain control characters"), std::string::npos);
    }
  }
  // The administrator's bootstrap goes through the same writer.
  auto admin = bootstrap_administrator(store, "root\tadmin", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA");
  ASSERT_FALSE(admin.has_value());
  EXPECT_NE(admin.error().text().find("must not contain control characters"), std::string::npos);
}

TEST(UserStore, VerifierRowsAreReadAsOneJsonString) {
  TempDir dir;
  auto store = open_store(dir);
  struct Case {
    std::string stored;
    std::optional<std::string> verifier;  // none: a decode error
  };
  const std::vector<Case> cases = {
      {R"("$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA")", "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA"},
      {" \"v\"\n", "v"},
      {R"("v" x)", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& c : cases) {
    put_row(store, tables::kServerUserVerifier, kUserId, c.stored);
    auto read = read_user_verifier(store, kUserId);
    if (c.verifier) {
      ASSERT_TRUE(read.has_value()) << c.stored;
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->verifier, *c.verifier);
      EXPECT_EQ((*read)->stored, c.stored);
    } else {
      ASSERT_FALSE(read.has_value()) << c.stored;
      EXPECT_EQ(read.error().kind(), MetaErrorKind::Decode);
    }
  }
}

TEST(UserStore, PasswordChangeIsACompareAndSetThatRaisesTheEpoch) {
  TempDir dir;
  auto store = open_store(dir);
  auto with = create_user(store, "alice", "old");
  auto without = create_user(store, "bob", std::nullopt);
  auto stored = read_user_verifier(store, with.id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->stored, R"("old")");

  // Stale expectations write nothing.
  for (std::string_view stale : {"old", R"("older")", ""}) {
    auto swapped = swap_user_verifier(store, with.id, stale, "new");
    ASSERT_TRUE(swapped.has_value());
    EXPECT_FALSE(*swapped) << stale;
    auto changed = change_user_password(store, with.id, stale, "new");
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(changed->has_value()) << stale;
  }
  EXPECT_EQ(*read_user(store, with.id), with);
  EXPECT_EQ((*read_user_verifier(store, with.id))->verifier, "old");

  // No verifier row: nothing to swap.
  EXPECT_FALSE(read_user_verifier(store, without.id)->has_value());
  EXPECT_FALSE(*swap_user_verifier(store, without.id, R"("old")", "new"));
  EXPECT_FALSE(change_user_password(store, without.id, R"("old")", "new")->has_value());

  auto changed = change_user_password(store, with.id, (*stored)->stored, "new");
  ASSERT_TRUE(changed.has_value() && changed->has_value());
  EXPECT_EQ((*changed)->session_epoch, 1u);
  EXPECT_EQ((*changed)->revision, 1u);
  EXPECT_EQ(*read_user(store, with.id), **changed);
  EXPECT_EQ((*read_user_verifier(store, with.id))->verifier, "new");

  EXPECT_TRUE(*swap_user_verifier(store, with.id, R"("new")", "newer"));
  EXPECT_EQ((*read_user(store, with.id))->session_epoch, 1u);  // a swap alone keeps sessions
}

TEST(UserStore, WritersRefuseOnAReadOnlyHandleAndRecordsReadersWouldRefuse) {
  TempDir dir;
  ServerUser alice;
  {
    auto store = open_store(dir);
    alice = create_user(store, "alice", "old");
    auto txn = store.begin_write();
    ASSERT_TRUE(txn.has_value());
    ServerUser bad_id = alice;
    bad_id.id = "alice";
    EXPECT_FALSE(put_server_user_in_txn(*txn, bad_id).has_value());
    ServerUser bad_name = alice;
    bad_name.name.canonical = "ALICE";
    EXPECT_FALSE(put_server_user_in_txn(*txn, bad_name).has_value());
  }
  auto ro = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value());
  auto swapped = swap_user_verifier(*ro, alice.id, R"("old")", "new");
  ASSERT_FALSE(swapped.has_value());
  EXPECT_TRUE(swapped.error().is_read_only_refusal());
  auto changed = change_user_password(*ro, alice.id, R"("old")", "new");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().text(), "I/O error: metadata store is read-only");
  EXPECT_EQ((*read_user_verifier(*ro, alice.id))->verifier, "old");
}

}  // namespace
}  // namespace didiz::storage::meta
