// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "upstream/guard.hpp"

#include <gtest/gtest.h>

#include "upstream/support.hpp"

namespace didiz::upstream {
namespace {

TEST(NormalizeTrustedHost, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {" Mirror-Host ", "mirror-host"},
      {"[::1]", "::1"},
      {"[0:0:0:0:0:0:0:1]", "::1"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Mirror-Host:8443", "mirror-host:8443"},
      {"10.0.0.1", "10.0.0.1"},
      {"::FFFF:192.168.1.1", "::ffff:192.168.1.1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_trusted_host(c.in), c.out) << c.in;
}

TEST(IsPublicAddress, Table) {
  struct Case {
    std::string ip;
    bool is_public;
  } cases[] = {
      {"8.8.8.8", true},          {"10.1.2.3", false},        {"127.0.0.1", false},
      {"169.254.169.254", false}, {"172.16.5.4", false},      {"172.32.0.1", true},
      {"192.0.1.1", false},       {"192.168.0.1", false},     {"100.64.0.1", false},
      {"198.18.0.1", false},      {"198.51.100.7", false},    {"203.0.113.9", false},
      {"224.0.0.1", false},       {"255.255.255.255", false}, {"0.1.2.3", false},
      {"::ffff:192.168.1.1", false}, {"::ffff:8.8.8.8", true}, {"2001:1::1", true},
      {"2001:4:112::1", true},    {"2001:2::1", false},       {"64:ff9b::808:808", true},
      {"::1", false},             {"::", false},              {"fe80::1", false},
      {"fc00::1", false},         {"2001:db8::1", false},     {"2606:4700::1111", true},
      {"::8.8.8.8", true},        {"ff02::1", false},         {"2002::1", false},
  };
  for (const auto& c : cases) {
    auto ip = IpAddress::parse(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(is_public_address(*ip), c.is_public) << c.ip;
  }
}

TEST(CheckUpstreamDestination, RefusesSchemesAndNonPublicLiteralsUnlessTrusted) {
  TrustedHosts none;
  TrustedHosts trusted{"10.1.2.3"};
  auto check = [](const TrustedHosts& t, const char* url) -> std::string {
    auto u = core::url::Url::parse(url);
    auto r = check_upstream_destination(t, *u);
    return r ? "ok" : r.error().display();
  };
  EXPECT_EQ(check(none, "http://10.1.2.3/x"), "upstream destination is not permitted: 10.1.2.3 is not a public address");
  EXPECT_EQ(check(trusted, "http://10.1.2.3/x"), "ok");
  EXPECT_EQ(check(none, "http://[fe80::1]/"), "upstream destination is not permitted: fe80::1 is not a public address");
  EXPECT_EQ(check(none, "ftp://example.org/"), "upstream destination is not permitted: scheme ftp is not http or https");
  EXPECT_EQ(check(none, "http://internal.example/"), "ok");
  EXPECT_EQ(check(none, "https://8.8.8.8/"), "ok");
  auto u = core::url::Url::parse("ftp://example.org/");
  EXPECT_EQ(check_upstream_destination(none, *u).error().describe(), "upstream destination is not permitted");
}

class FakeResolver : public Resolver {
 public:
  boost::asio::awaitable<std::expected<std::vector<IpAddress>, core::Error>> resolve(std::string name) override {
    last = name;
    if (name == "missing.test") co_return std::unexpected(core::Error("no such host"));
    co_return std::vector<IpAddress>{*IpAddress::parse("127.0.0.1"), *IpAddress::parse("1.2.3.4")};
  }
  std::string last;
};

TEST(GuardedResolver, KeepsPublicAddressesOrEveryAddressOfTrustedNames) {
  test_support::Runtime rt;
  auto inner = std::make_shared<FakeResolver>();
  auto trusted = std::make_shared<const TrustedHosts>(TrustedHosts{"mirror.test"});
  GuardedResolver guard(trusted, inner);
  auto run = [&](std::string name) { return rt.run(guard.resolve(std::move(name))); };
  auto mixed = run("pages.test");
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ((*mixed)[0].to_string(), "1.2.3.4");
  auto all = run("MIRROR.test");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(inner->last, "MIRROR.test");  // the inner resolver gets the name as written
  auto failed = run("missing.test");
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::get<core::Error>(failed.error()).message(), "no such host");

  class LoopbackOnly : public Resolver {
   public:
    boost::asio::awaitable<std::expected<std::vector<IpAddress>, core::Error>> resolve(std::string) override {
      co_return std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")};
    }
  };
  GuardedResolver only(std::make_shared<const TrustedHosts>(), std::make_shared<LoopbackOnly>());
  auto blocked = rt.run(only.resolve("local.test"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(std::get<UpstreamError>(blocked.error()).reason(), kNonPublicOnly);
}

}  // namespace
}  // namespace didiz::upstream
