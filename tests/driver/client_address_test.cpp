#include "driver/client_address.hpp"

#include <gtest/gtest.h>

namespace didiz::driver {
namespace {

core::http::Request from(const char* peer, std::vector<std::pair<const char*, const char*>> headers) {
  core::http::Request r;
  if (peer) r.peer = core::http::PeerSocketAddress{boost::asio::ip::make_address(peer), 443};
  for (auto [n, v] : headers) r.headers.append(n, v);
  return r;
}

TEST(ClientAddress, BelievesForwardedHeadersOnlyFromTrustedPeers) {
  const std::vector<config::model::IpNetwork> trusted = {*config::model::IpNetwork::parse("10.0.0.0/8")};
  struct Case {
    const char* peer;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* client;  // nullptr: malformed
  };
  const Case cases[] = {
      {"10.0.0.5", {{"x-forwarded-for", "203.0.113.7, 10.0.0.9"}}, "203.0.113.7"},
      {"10.0.0.5", {{"x-forwarded-for", "198.51.100.1, 203.0.113.7"}}, "203.0.113.7"},
      {"10.0.0.5", {{"x-forwarded-for", "garbage, 203.0.113.7"}}, "203.0.113.7"},
      {"10.0.0.5", {{"x-forwarded-for", "203.0.113.7, garbage"}}, nullptr},
      {"10.0.0.5", {{"x-forwarded-for", "10.1.1.1"}}, "10.0.0.5"},
      {"10.0.0.5", {{"x-forwarded-for", ""}}, nullptr},
      {"10.0.0.5", {{"x-forwarded-for", "203.0.113.7"}, {"x-forwarded-for", "10.0.0.9"}}, "203.0.113.7"},
      {"10.0.0.5", {{"x-forwarded-for", "203.0.113.7:443"}}, nullptr},
      {"10.0.0.5", {{"x-forwarded-for", "[2001:db8::1]"}}, nullptr},
      {"10.0.0.5", {{"x-forwarded-for", "2001:db8::1"}}, "2001:db8::1"},
      {"10.0.0.5", {{"x-forwarded-for", "203.0.113.\x01"}}, nullptr},
      {"10.0.0.5", {{"x-real-ip", " 203.0.113.8 "}}, "203.0.113.8"},
      {"10.0.0.5", {{"x-real-ip", "203.0.113.8"}, {"x-real-ip", "203.0.113.9"}}, nullptr},
      {"10.0.0.5", {{"x-forwarded-for", "203.0.113.7"}, {"x-real-ip", "bad"}}, "203.0.113.7"},
      {"::ffff:10.0.0.5", {{"x-forwarded-for", "203.0.113.7"}}, "203.0.113.7"},
      {"192.0.2.9", {{"x-forwarded-for", "garbage"}, {"x-real-ip", "1.2.3.4"}}, "192.0.2.9"},
      {"192.0.2.9", {{"x-forwarded-for", "198.51.100.1, 203.0.113.7"}}, "192.0.2.9"},
      {"10.0.0.5", {}, "10.0.0.5"},
  };
  for (const Case& c : cases) {
    auto got = ClientAddress::from_request(trusted, from(c.peer, c.headers));
    if (c.client == nullptr) {
      EXPECT_EQ(got.tag(), ClientAddress::Tag::kMalformed) << c.peer << " " << c.headers.front().second;
    } else {
      ASSERT_TRUE(got.is_address()) << c.peer;
      EXPECT_EQ(got.to_string(), c.client) << c.peer;
    }
  }
  EXPECT_EQ(ClientAddress::from_request(trusted, from(nullptr, {})).tag(), ClientAddress::Tag::kNoPeer);
  EXPECT_EQ(ClientAddress::from_request({}, from("10.0.0.5", {{"x-forwarded-for", "1.2.3.4"}})).to_string(),
            "10.0.0.5");
}

TEST(RequestBaseUrl, TakesForwardedHostAndSchemeOnlyWhenTrusted) {
  core::http::HeaderMap h;
  h.append("host", "internal:8080");
  h.append("x-forwarded-host", "files.example.org, other.example.org");
  h.append("x-forwarded-proto", "HTTPS");
  EXPECT_EQ(request_base_url(h, "/x", true), (BaseUrl{"https://files.example.org", ""}));
  EXPECT_EQ(request_base_url(h, "/x", false), (BaseUrl{"http://internal:8080", ""}));
  EXPECT_EQ(request_base_url(h, "https://direct.example:443/p", true), (BaseUrl{"https://direct.example", ""}));

  core::http::HeaderMap ftp;
  ftp.append("host", "a.example");
  ftp.append("x-forwarded-proto", "ftp");
  EXPECT_FALSE(request_base_url(ftp, "/", true));
  core::http::HeaderMap at;
  at.append("host", "user@a.example");
  EXPECT_FALSE(request_base_url(at, "/", false));
  core::http::HeaderMap none;
  EXPECT_FALSE(request_base_url(none, "/", false));
  core::http::HeaderMap prefixed;
  prefixed.append("host", "a.example");
  prefixed.append("x-forwarded-host", "b.example/mirror/");
  EXPECT_EQ(request_base_url(prefixed, "/", true), (BaseUrl{"http://b.example", "/mirror"}));
}

}  // namespace
}  // namespace didiz::driver
