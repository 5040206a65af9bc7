#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace didiz::core::url {
namespace {

struct Case {
  const char* input;
  const char* base;      // nullptr: parsed as an absolute URL
  const char* expected;  // the serialisation, or for a failure the reason
  bool ok = true;
};

void check(const Case& c) {
  Result<Url> r = Url::parse(c.input);
  if (c.base) {
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    r = Url::parse(c.input, *base);
  }
  const std::string label = std::string("input <") + c.input + "> base <" + (c.base ? c.base : "") + ">";
  if (!c.ok) {
    ASSERT_FALSE(r) << label << " parsed as " << r->href();
    EXPECT_EQ(r.error().message(), c.expected) << label;
    EXPECT_EQ(r.error().kind(), kInvalidUrlKind);
    return;
  }
  ASSERT_TRUE(r) << label << ": " << r.error().message();
  EXPECT_EQ(r->href(), c.expected) << label;
  // The serialisation is a fixed point of parsing.
  auto again = Url::parse(r->href());
  ASSERT_TRUE(again) << r->href();
  EXPECT_EQ(again->href(), r->href());
}

TEST(UrlParse, SpecialSchemesNormalise) {
  const Case cases[] = {
      {"HTTPS://Example.COM", nullptr, "https://example.com/"},
      {"https://example.com:443/a", nullptr, "https://example.com/a"},
      {"http://example.com:80", nullptr, "http://example.com/"},
      {"http://example.com:8080", nullptr, "http://example.com:8080/"},
      {"http://example.com:0/", nullptr, "http://example.com:0/"},
      {"http://example.com:00080/", nullptr, "http://example.com/"},
      {"ws://h:80/", nullptr, "ws://h/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"https://h:80/", nullptr, "https://h:80/"},
      {"  \t https://exa\nmple.com/p\tath \x01", nullptr, "https://example.com/path"},
      {"https:example.com", nullptr, "https://example.com/"},
      {"https:/\\/example.com", nullptr, "https://example.com/"},
      {"http:\\\\h\\a\\b", nullptr, "http://h/a/b"},
      {"https://user:pa:ss@h/", nullptr, "https://user:pa%3Ass@h/"},
      {"https://a@b@h/", nullptr, "https://a%40b@h/"},
      {"https://:@h/", nullptr, "https://h/"},
      {"https://user@h:8443/", nullptr, "https://user@h:8443/"},
      {"https://h/a/./b/../c", nullptr, "https://h/a/c"},
      {"https://h/a/%2e/b/%2E%2e/c", nullptr, "https://h/a/c"},
      {"https://h/a/b/..", nullptr, "https://h/a/"},
      {"https://h/../../x", nullptr, "https://h/x"},
      {"https://h/a/..%2fb", nullptr, "https://h/a/..%2fb"},
      {"https://h?q", nullptr, "https://h/?q"},
      {"https://h#f", nullptr, "https://h/#f"},
      {"https://h/p?", nullptr, "https://h/p?"},
      {"https://h/p#", nullptr, "https://h/p#"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, PercentEncodesEachComponentBySet) {
  const Case cases[] = {
      {"https://h/a b\"<>`{}^|é", nullptr, "https://h/a%20b%22%3C%3E%60%7B%7D%5E|%C3%A9"},
      {"https://h/%zz%41", nullptr, "https://h/%zz%41"},
      {"https://h/?a b\"'<>é", nullptr, "https://h/?a%20b%22%27%3C%3E%C3%A9"},
      {"foo://h/?a b'", nullptr, "foo://h/?a%20b'"},
      {"https://h/#a b\"<>`é#", nullptr, "https://h/#a%20b%22%3C%3E%60%C3%A9#"},
      {"https://us er:p@ss@h/", nullptr, "https://us%20er:p%40ss@h/"},
      // Bytes that are not UTF-8 are read as U+FFFD first.
      {"https://h/\xff", nullptr, "https://h/%EF%BF%BD"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, Ipv4HostsInEveryAcceptedForm) {
  const Case cases[] = {
      {"http://127.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://127.1/", nullptr, "http://127.0.0.1/"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://0x7F000001/", nullptr, "http://127.0.0.1/"},
      {"http://192.168.257/", nullptr, "http://192.168.1.1/"},
      {"http://192.168.0.257/", nullptr, "invalid IPv4 address", false},
      {"http://255.255.255.255/", nullptr, "http://255.255.255.255/"},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://%31%32%37.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://1.2.3.08/", nullptr, "invalid IPv4 address", false},
      {"http://256.0.0.1/", nullptr, "invalid IPv4 address", false},
      {"http://4294967296/", nullptr, "invalid IPv4 address", false},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address", false},
      {"http://1..2/", nullptr, "invalid IPv4 address", false},
      {"http://example.0x1g/", nullptr, "http://example.0x1g/"},
      // Not special: the host is opaque and never read as an address.
      {"foo://127.1/", nullptr, "foo://127.1/"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, Ipv6HostsCompressAndValidate) {
  const Case cases[] = {
      {"http://[::1]/", nullptr, "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:0:1:0:1:0:1:0]/", nullptr, "http://[1:0:1:0:1:0:1:0]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[::]/", nullptr, "http://[::]/"},
      {"foo://[::1]/", nullptr, "foo://[::1]/"},
      {"http://[::1/", nullptr, "invalid IPv6 address", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address", false},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address", false},
      {"http://[:1]/", nullptr, "invalid IPv6 address", false},
      {"http://[1:]/", nullptr, "invalid IPv6 address", false},
      {"http://[::1.2.3]/", nullptr, "invalid IPv6 address", false},
      {"http://[::01.2.3.4]/", nullptr, "invalid IPv6 address", false},
      {"http://[::1.2.3.256]/", nullptr, "invalid IPv6 address", false},
      {"http://[g::1]/", nullptr, "invalid IPv6 address", false},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, "invalid IPv6 address", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, InternationalDomainNamesGoThroughUts46) {
  const Case cases[] = {
      {"https://bücher.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"https://BÜCHER.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"https://b%C3%BCcher.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.example/", nullptr, "https://xn--bcher-kva.example/"},
      // Non-transitional processing keeps the sharp s; full-width dots split labels.
      {"https://faß.de/", nullptr, "https://xn--fa-hia.de/"},
      {"https://example\xef\xbc\x8e" "com/", nullptr, "https://example.com/"},
      {"https://ＥＸＡＭＰＬＥ.com/", nullptr, "https://example.com/"},
      // Ignored code points vanish; a name that maps to nothing is refused.
      {"https://a\u00adb.example/", nullptr, "https://ab.example/"},
      {"https://\u00ad/", nullptr, "invalid international domain name", false},
      // Mapping may produce a forbidden character, checked afterwards.
      {"https://a\u00a0b/", nullptr, "invalid domain character", false},
      // Hyphen placement is not checked.
      {"https://-x-.example/", nullptr, "https://-x-.example/"},
      {"https://ab--c.example/", nullptr, "https://ab--c.example/"},
      {"https://xn--a.example/", nullptr, "invalid international domain name", false},
      {"https://xn--bcher-kva\xc3\xa9.example/", nullptr, "invalid international domain name", false},
      {"https://a\xe2\x80\x8d" "b.example/", nullptr, "invalid international domain name", false},
      {"https://%F0%9F%92%A9%FF.example/", nullptr, "invalid international domain name", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, RefusesBadHostsAndPorts) {
  const Case cases[] = {
      {"https://", nullptr, "empty host", false},
      {"https://?x", nullptr, "empty host", false},
      {"https://#f", nullptr, "empty host", false},
      // Special schemes skip any number of slashes before the host.
      {"https:///path", nullptr, "https://path/"},
      {"https://user@/", nullptr, "empty host", false},
      {"https://:443/", nullptr, "empty host", false},
      {"https://h:65536/", nullptr, "invalid port number", false},
      {"https://h:99999999999999999999/", nullptr, "invalid port number", false},
      {"https://h:8a/", nullptr, "invalid port number", false},
      {"https://h:-1/", nullptr, "invalid port number", false},
      {"https://exa mple.com/", nullptr, "invalid domain character", false},
      {"https://exa%20mple.com/", nullptr, "invalid domain character", false},
      {"https://exa<mple.com/", nullptr, "invalid domain character", false},
      {"https://exa%25mple.com/", nullptr, "invalid domain character", false},
      {"https://exa^mple.com/", nullptr, "invalid domain character", false},
      {"foo://exa mple/", nullptr, "invalid domain character", false},
      {"https://h:65535/", nullptr, "https://h:65535/"},
      {"foo://h:/", nullptr, "foo://h/"},
      {"foo:///x", nullptr, "foo:///x"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, NonSpecialSchemesAndOpaquePaths) {
  const Case cases[] = {
      {"mailto:User@Example.com", nullptr, "mailto:User@Example.com"},
      {"data:text/plain,a\x01" "b c", nullptr, "data:text/plain,a%01b c"},
      {"data:text/plain,a ?q", nullptr, "data:text/plain,a%20?q"},
      {"urn:isbn:0451450523", nullptr, "urn:isbn:0451450523"},
      {"ldap://ldap.example:389", nullptr, "ldap://ldap.example:389"},
      {"LDAP://LDAP.Example/", nullptr, "ldap://LDAP.Example/"},
      {"foo://h/a/../b", nullptr, "foo://h/b"},
      {"foo:/a/../b", nullptr, "foo:/b"},
      {"foo:/.//p", nullptr, "foo:/.//p"},
      {"web+demo:/..//p", nullptr, "web+demo:/.//p"},
      {"a1+-.:x", nullptr, "a1+-.:x"},
      {"1a:x", nullptr, "relative URL without a base", false},
      {"", nullptr, "relative URL without a base", false},
      {"example.com", nullptr, "relative URL without a base", false},
      {"/path", nullptr, "relative URL without a base", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, ResolvesReferencesAgainstABase) {
  const char* base = "https://user:pw@example.com:8443/a/b/c?q=1#f";
  const Case cases[] = {
      {"", base, "https://user:pw@example.com:8443/a/b/c?q=1"},
      {"d", base, "https://user:pw@example.com:8443/a/b/d"},
      {"./d/", base, "https://user:pw@example.com:8443/a/b/d/"},
      {"../d", base, "https://user:pw@example.com:8443/a/d"},
      {"../../../../d", base, "https://user:pw@example.com:8443/d"},
      {"/d", base, "https://user:pw@example.com:8443/d"},
      {"\\d", base, "https://user:pw@example.com:8443/d"},
      {"?x", base, "https://user:pw@example.com:8443/a/b/c?x"},
      {"#g", base, "https://user:pw@example.com:8443/a/b/c?q=1#g"},
      {"//other.example/x", base, "https://other.example/x"},
      {"https:d", base, "https://user:pw@example.com:8443/a/b/d"},
      {"http:d", base, "http://d/"},
      {"ftp://f/", base, "ftp://f/"},
      {"..", base, "https://user:pw@example.com:8443/a/"},
      {".", base, "https://user:pw@example.com:8443/a/b/"},
      // A project page under an upstream base: with and without the final '/'.
      {"demo/", "https://pypi.example/simple/", "https://pypi.example/simple/demo/"},
      {"demo/", "https://pypi.example/simple", "https://pypi.example/demo/"},
      {"  ../files/x.whl#sha256=ab  ", "https://pypi.example/simple/demo/",
       "https://pypi.example/simple/files/x.whl#sha256=ab"},
      {"x", "foo://h/a/b", "foo://h/a/x"},
      {"//h2/x", "foo://h/a", "foo://h2/x"},
      {"#f", "mailto:a@b", "mailto:a@b#f"},
      {"x", "mailto:a@b", "relative URL with a cannot-be-a-base base", false},
      {"?q", "data:text/plain,hi", "relative URL with a cannot-be-a-base base", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, FileUrls) {
  const Case cases[] = {
      {"file:///etc/hosts", nullptr, "file:///etc/hosts"},
      {"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
      {"file://Server/share", nullptr, "file://server/share"},
      {"file:/x", nullptr, "file:///x"},
      {"file:c:\\dir\\f", nullptr, "file:///c:/dir/f"},
      {"file:///C|/dir", nullptr, "file:///C:/dir"},
      {"file:///c:/../..", nullptr, "file:///c:/"},
      {"..", "file:///c:/a/b", "file:///c:/"},
      {"x", "file:///dir/f", "file:///dir/x"},
      {"/c:/x", "file:///d:/y", "file:///c:/x"},
      {"/x", "file:///d:/y", "file:///d:/x"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParts, AccessorsReportTheParsedComponents) {
  auto u = Url::parse("HTTPS://us%20r:p%40ss@Bücher.Example:8443/a/%7E?q=1&r#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "us%20r");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_TRUE(u->has_credentials());
  ASSERT_TRUE(u->host());
  EXPECT_EQ(u->host()->kind(), Host::Kind::kDomain);
  EXPECT_EQ(u->host_str(), "xn--bcher-kva.example");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/%7E");
  EXPECT_EQ(u->query(), "q=1&r");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->href_without_fragment(), "https://us%20r:p%40ss@xn--bcher-kva.example:8443/a/%7E?q=1&r");

  auto v = Url::parse("https://[::1]/");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->host()->kind(), Host::Kind::kIpv6);
  EXPECT_EQ(v->host()->ipv6()[7], 1);
  EXPECT_EQ(v->port(), std::nullopt);
  EXPECT_EQ(v->port_or_known_default(), 443);
  EXPECT_EQ(v->query(), std::nullopt);

  auto w = Url::parse("http://10.0.0.1");
  EXPECT_EQ(w->host()->kind(), Host::Kind::kIpv4);
  EXPECT_EQ(w->host()->ipv4(), 0x0A000001u);

  auto m = Url::parse("mailto:x@y");
  EXPECT_FALSE(m->host());
  EXPECT_TRUE(m->has_opaque_path());
  EXPECT_EQ(Url::parse("file:///x")->host()->kind(), Host::Kind::kEmpty);
  EXPECT_EQ(Url::parse("foo:///x")->host()->kind(), Host::Kind::kEmpty);
  EXPECT_EQ(Url::parse("foo://H%41st/x")->host()->kind(), Host::Kind::kOpaque);
  EXPECT_EQ(Url::parse("foo://H%41st/x")->host_str(), "H%41st");
}

TEST(UrlParts, QueryAndFragmentSetters) {
  auto u = Url::parse("https://idp.example/authorize?prompt=login#x");
  ASSERT_TRUE(u);
  u->append_query_pairs({{"redirect_uri", "https://app.example/cb?a=1"}, {"scope", "openid email"}});
  EXPECT_EQ(u->href(),
            "https://idp.example/authorize?prompt=login&redirect_uri=https%3A%2F%2Fapp.example%2Fcb%3Fa%3D1&scope="
            "openid+email#x");
  u->set_fragment(std::nullopt);
  u->set_query("a b#c");
  EXPECT_EQ(u->href(), "https://idp.example/authorize?a%20b%23c");
  auto v = Url::parse("https://h/p");
  v->append_query_pairs({{"n", "1"}});
  EXPECT_EQ(v->href(), "https://h/p?n=1");
}

TEST(Origin, TuplesForNetworkSchemesAndNullOtherwise) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.com:443/x?y#z", "https://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"ws://[::1]:81/", "ws://[::1]:81"},
      {"ftp://h/", "ftp://h"},
      {"blob:https://a.example:444/uuid", "https://a.example:444"},
      {"blob:ftp://h/x", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/hosts", "null"},
      {"data:text/plain,x", "null"},
      {"foo://h/", "null"},
  };
  for (const auto& [input, origin] : cases) {
    auto u = Url::parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->origin().serialize(), origin) << input;
  }
  auto a = Url::parse("https://a.example/")->origin();
  auto b = Url::parse("https://A.example:443/other")->origin();
  auto c = Url::parse("http://a.example/")->origin();
  auto d = Url::parse("https://a.example:8443/")->origin();
  EXPECT_TRUE(same_origin(a, b));
  EXPECT_FALSE(same_origin(a, c));
  EXPECT_FALSE(same_origin(a, d));
  auto opaque = Url::parse("data:x")->origin();
  EXPECT_FALSE(same_origin(opaque, opaque));
}

}  // namespace
}  // namespace didiz::core::url
