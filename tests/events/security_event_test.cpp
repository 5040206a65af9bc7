#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/log_capture.hpp"
#include "events/security/security_event.hpp"

namespace didiz::events::security {
namespace {

using test_support::log_capture;

const std::vector<std::string> kIndexFields = {
    "security_event", "event",    "action",   "result",  "actor",   "presented_user", "token_id",
    "index",          "source_index", "hosted_index", "resource", "group", "artifact", "digest",
    "count",          "changed",  "reason",   "request_id", "user_agent", "client_ip"};

test_support::CapturedEvent last(std::string_view message) {
  auto events = log_capture().with_message(message);
  EXPECT_FALSE(events.empty());
  return events.empty() ? test_support::CapturedEvent{} : events.back();
}

TEST(SecurityEvents, IndexEventCarriesEveryFieldWithAbsentTextsEmpty) {
  log_capture().clear();
  IndexSecurityEvent e;
  e.action = "promote";
  e.result = "success";
  e.index = "main";
  e.count = 3;
  e.changed = true;
  core::http::HeaderMap headers;
  headers.append("user-agent", "pip/24.0");
  e = attach_request_context(e, headers, IpAddress::parse("2001:db8::1"));
  emit_index_security_event(e);
  auto got = last("index security event");
  EXPECT_EQ(got.level, log::Level::Info);
  EXPECT_EQ(got.target, "didiz::security");
  // With the message, 21 fields in all.
  EXPECT_EQ(got.field_names(), kIndexFields);
  EXPECT_EQ(got.text("security_event"), "true");
  EXPECT_EQ(got.text("event"), "index_action");
  EXPECT_EQ(got.text("index"), "main");
  EXPECT_EQ(got.text("actor"), "");
  EXPECT_EQ(got.text("request_id"), "");
  EXPECT_EQ(got.text("user_agent"), "pip/24.0");
  EXPECT_EQ(got.text("client_ip"), "2001:db8::1");
  EXPECT_EQ(got.text("count"), "3");
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(got.field("count")->storage()));
  EXPECT_TRUE(std::holds_alternative<bool>(got.field("changed")->storage()));
}

TEST(SecurityEvents, RequestHeadersAreTakenWholeOrNotAtAll) {
  struct Case {
    std::string value;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"abc\tdef", "abc\tdef"},
      {" padded ", " padded "},
      {std::string("caf\xc3\xa9"), std::nullopt},
      {std::string("x\x80y"), std::nullopt},
      {std::string("a\x01z"), std::nullopt},
      {std::string("a\x7fz"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    core::http::HeaderMap headers;
    headers.append("x-request-id", c.value);
    headers.append("x-request-id", "second");
    IndexSecurityEvent e = attach_request_context(IndexSecurityEvent{}, headers, std::nullopt);
    EXPECT_EQ(e.request_id ? std::optional<std::string>(std::string(*e.request_id)) : std::nullopt, c.expected);
    EXPECT_FALSE(e.client_ip.has_value());
  }
  IndexSecurityEvent stale;
  stale.request_id = "old";
  EXPECT_FALSE(attach_request_context(stale, core::http::HeaderMap{}, std::nullopt).request_id.has_value());
}

TEST(SecurityEvents, ClientAddressesRenderInTheirCanonicalText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group is not shortened
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"::", "::"},
      {"::1", "::1"},
      {"::102:304", "::102:304"},  // not IPv4-mapped: hexadecimal groups
      {"FE80::ABCD", "fe80::abcd"},
  };
  for (const auto& [in, out] : cases) {
    auto ip = IpAddress::parse(in);
    ASSERT_TRUE(ip.has_value()) << in;
    EXPECT_EQ(ip->to_string(), out) << in;
  }
  EXPECT_FALSE(IpAddress::parse("300.1.1.1").has_value());
}

TEST(SecurityEvents, PresentedUserLosesControlsAndStopsAt64Characters) {
  const std::string letters100(100, 'a');
  EXPECT_EQ(sanitize_event_label(std::nullopt, letters100).presented_user, std::string(64, 'a'));
  std::string with_controls;
  for (int i = 0; i < 64; ++i) with_controls += std::string("b") + (i % 2 ? "\x01" : "\xc2\x85");  // U+0085
  EXPECT_EQ(sanitize_event_label(std::nullopt, with_controls).presented_user, std::string(64, 'b'));
  std::string astral;
  for (int i = 0; i < 70; ++i) astral += "\xf0\x9f\x98\x80";  // U+1F600
  auto kept = sanitize_event_label(std::nullopt, astral).presented_user;
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), 256u);
  EXPECT_EQ(sanitize_event_label(std::nullopt, "a\xe2\x80\x8b b\xe2\x80\xa8").presented_user,
            "a\xe2\x80\x8b b\xe2\x80\xa8");  // format characters and separators stay
  EXPECT_EQ(sanitize_event_label(std::nullopt, "\n\t\x7f").presented_user, "");
  auto actor = sanitize_event_label("usr_1", std::nullopt);
  EXPECT_EQ(actor.actor, "usr_1");
  EXPECT_FALSE(actor.presented_user.has_value());
  EXPECT_FALSE(sanitize_event_label(std::nullopt, std::nullopt).actor.has_value());
}

TEST(SecurityEvents, RoleGrantAndAuthorizationDenialEvents) {
  log_capture().clear();
  emit_role_grant_event("admin", false, "alice", storage::meta::GrantRole::kRepositoryPublisher,
                        storage::meta::RepositoryScope{"main"}, "allowed", "created");
  auto grant = last("role grant mutation");
  EXPECT_EQ(grant.field_names(), (std::vector<std::string>{"security_event", "event", "action", "actor", "target",
                                                           "role", "reach", "result", "reason"}));
  EXPECT_EQ(grant.text("event"), "role_grant");
  EXPECT_EQ(grant.text("action"), "grant");
  EXPECT_EQ(grant.text("role"), "repository_publisher");
  EXPECT_EQ(grant.text("reach"), "repository/main");
  emit_role_grant_event("admin", true, "alice", storage::meta::GrantRole::kOperator, storage::meta::ServerScope{},
                        "allowed", "removed");
  auto revoke = last("role grant mutation");
  EXPECT_EQ(revoke.text("action"), "revoke");
  EXPECT_EQ(revoke.text("reach"), "server");

  emit_authorization_denied_event("bob", "repository:write", "no_grant");
  auto denied = last("role authorization denied");
  EXPECT_EQ(denied.level, log::Level::Info);
  EXPECT_EQ(denied.field_names(),
            (std::vector<std::string>{"security_event", "event", "user", "scope", "result", "reason"}));
  EXPECT_EQ(denied.text("event"), "authorization");
  EXPECT_EQ(denied.text("scope"), "repository:write");
  EXPECT_EQ(denied.text("result"), "denied");
}

}  // namespace
}  // namespace didiz::events::security
