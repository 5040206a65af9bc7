// Pure rules of the upstream client: error texts, URL helpers, credential
// attachment, Content-Range, entity tags, suppression, backoff and
// Retry-After, TLS material, routes and netrc files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/text/http_date.hpp"
#include "upstream/nginx_peer.hpp"
#include "upstream/netrc.hpp"
#include "upstream/ranges.hpp"
#include "upstream/routes.hpp"
#include "upstream/send.hpp"
#include "upstream/support.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::upstream {
namespace {

using namespace std::chrono_literals;

TEST(UpstreamErrorTexts, DisplayAndShortMessage) {
  struct Case {
    UpstreamError e;
    std::string display;
    std::string describe;
  } cases[] = {
      {UpstreamError::http(HttpFailure::status(429, "https://u:p@x.test/a?q")),
       "HTTP status 429 Too Many Requests for url (https://x.test/a)", "upstream returned 429 Too Many Requests"},
      {UpstreamError::http(HttpFailure::status(599, "https://x.test/")), "HTTP status 599 <unknown status code> for url (https://x.test/)",
       "upstream returned 599 <unknown status code>"},
      {UpstreamError::http(HttpFailure::transport(
           net::NetError(net::NetErrorKind::kTimeout, "timed out").with_url("https://x.test/"))),
       "error sending request for url (https://x.test/): timed out", "upstream request timed out"},
      {UpstreamError::http(HttpFailure::transport(net::NetError(net::NetErrorKind::kConnect, "refused"))),
       "error sending request for url (<invalid upstream URL>): refused", "upstream connection failed"},
      {UpstreamError::http(HttpFailure::transport(net::NetError(net::NetErrorKind::kDecode, "bad gzip"))),
       "error sending request for url (<invalid upstream URL>): bad gzip", "upstream response could not be decoded"},
      {UpstreamError::http(HttpFailure::redirect("too many redirects", "https://x.test/")), "too many redirects",
       "upstream request failed"},
      {UpstreamError::deadline_exceeded(), "upstream bounded read deadline exceeded", "upstream request timed out"},
      {UpstreamError::response_too_large(1048576), "upstream response exceeds the 1048576-byte limit",
       "upstream response exceeds the 1048576-byte limit"},
      {UpstreamError::below_throughput_floor(12), "upstream delivered 12 bytes below the sustained throughput floor",
       "upstream transfer was too slow to finish"},
      {UpstreamError::blocked_destination("scheme ftp is not http or https"),
       "upstream destination is not permitted: scheme ftp is not http or https",
       "upstream destination is not permitted"},
      {UpstreamError::credential(CredentialError("credential helper timed out")),
       "upstream credential refresh failed: credential helper timed out", "upstream credential refresh failed"},
      {UpstreamError::invalid_response("no body"), "invalid upstream response: no body",
       "upstream returned an invalid response"},
      {UpstreamError::url(core::Error("empty host")), "empty host", "invalid upstream URL: empty host"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.describe(), c.describe);
  }
  EXPECT_EQ(UpstreamError::response_too_large(10).debug(), "ResponseTooLarge { limit: 10 }");
  EXPECT_EQ(UpstreamError::deadline_exceeded().debug(), "DeadlineExceeded");
  EXPECT_EQ(CredentialError("m").debug(), "CredentialError { message: \"m\" }");
}

core::url::Url U(const char* s) { return *core::url::Url::parse(s); }

TEST(UrlHelpers, OriginsRedactionAndRebasing) {
  EXPECT_TRUE(same_url_origin(U("http://a.test/x"), U("http://a.test:80/y")));
  EXPECT_FALSE(same_url_origin(U("http://a.test/"), U("https://a.test/")));
  EXPECT_FALSE(same_url_origin(U("https://a.test/"), U("https://a.test:8443/")));
  EXPECT_TRUE(same_url_origin(U("foo://a.test/"), U("foo://a.test/z")));
  EXPECT_EQ(redact_upstream_url("https://user:pw@a.test:8443/p/q?token=x#f"), "https://a.test:8443/p/q");
  EXPECT_EQ(redact_upstream_url("no scheme"), "<invalid upstream URL>");
  auto base = U("https://mirror.test/mirror/");
  EXPECT_EQ(rebase_url_path(base, "https://files.test/packages/x/y.whl?sig=1")->href(),
            "https://mirror.test/mirror/packages/x/y.whl");
  EXPECT_EQ(rebase_url_path(base, "https://files.test//x")->href(), "https://mirror.test/mirror/x");
  EXPECT_EQ(rebase_url_path(base, "https://files.test/")->href(), "https://mirror.test/mirror/");
  EXPECT_EQ(rebase_url_path(base, "https://files.test/a:b")->href(), "https://mirror.test/mirror/a:b");
}

TEST(CredentialAttachment, OnlyTheBaseOriginGetsTheCredential) {
  test_support::Runtime rt;
  auto c = rt.client("https://index.test/root", nullptr, {}, {"cdn.test"});
  EXPECT_EQ(c.base_url.href(), "https://index.test/root/");
  EXPECT_TRUE(c.trusted_hosts->contains("index.test"));
  UpstreamCredential basic = BasicCredential{"user", ""};
  auto same = upstream_request_on(c, ClientChoice::kDefault, "GET", U("https://index.test/x"));
  apply_upstream_auth_header(same, c, &basic);
  ASSERT_TRUE(same.credential);
  EXPECT_EQ(authorization_value(*same.credential), "Basic dXNlcjo=");
  for (const char* other : {"http://index.test/x", "https://index.test:444/x", "https://cdn.test/x"}) {
    auto r = upstream_request_on(c, ClientChoice::kDefault, "GET", U(other));
    apply_upstream_auth_header(r, c, &basic);
    EXPECT_FALSE(r.credential) << other;
  }
  UpstreamCredential bad = BearerCredential{"abc\ndef"};
  auto r = upstream_request_on(c, ClientChoice::kDefault, "GET", U("https://index.test/x"));
  apply_upstream_auth_header(r, c, &bad);
  EXPECT_TRUE(r.build_error);
  auto blocked = upstream_request_for_url(c, "GET", "http://169.254.169.254/latest/meta-data");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().reason(), "169.254.169.254 is not a public address");
}

TEST(ClientConstruction, IdentityOnlyForTheConfiguredOrigin) {
  test_support::Runtime rt;
  UpstreamTlsMaterial m;
  m.identity = net::TlsMaterial::IdentityDer{};  // presence is what the construction looks at
  auto with = rt.client("https://index.test/", nullptr, m);
  EXPECT_NE(with.client, with.foreign_client);
  EXPECT_TRUE(with.client->refuse_cross_origin);
  EXPECT_FALSE(with.foreign_client->refuse_cross_origin);
  auto artifact = rt.client("https://files.test/", nullptr, m, {}, "https://index.test/");
  EXPECT_EQ(artifact.client, artifact.foreign_client);
  EXPECT_FALSE(artifact.client->refuse_cross_origin);
  EXPECT_EQ(artifact.client->tls.min_version, net::TlsVersion::kTls13);
}

TEST(ContentRange, Table) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t start, end;
    std::string expect;
  } cases[] = {
      {"bytes 5-9/10", 5, 9, "10"},
      {"bytes +5-9/10", 5, 9, "10"},
      {"bytes 0-0/*", 0, 0, "*"},
      {"bytes 5-9/9", 5, 9, "invalid Content-Range total for bytes 5-9, got bytes 5-9/9"},
      {"Bytes 5-9/10", 5, 9, "unexpected Content-Range Bytes 5-9/10"},
      {"bytes=5-9/10", 5, 9, "unexpected Content-Range bytes=5-9/10"},
      {"bytes 5-9", 5, 9, "unexpected Content-Range bytes 5-9"},
      {"bytes 5-8/10", 5, 9, "expected Content-Range bytes 5-9, got bytes 5-8/10"},
      {std::nullopt, 5, 9, "missing Content-Range"},
      {std::string("bytes 5-9/10\x01"), 5, 9, "missing Content-Range"},
  };
  for (const auto& c : cases) {
    auto r = parse_content_range(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt, c.start, c.end);
    std::string got = r ? (*r ? std::to_string(**r) : "*") : r.error().reason();
    EXPECT_EQ(got, c.expect) << c.value.value_or("<none>");
  }
  EXPECT_EQ(strong_etag_value("\"abc\""), "\"abc\"");
  EXPECT_FALSE(strong_etag_value("W/\"abc\""));
  EXPECT_FALSE(strong_etag_value("abc"));
  EXPECT_FALSE(strong_etag_value("\"a c\""));
  EXPECT_EQ(strong_etag_value("\"\""), "\"\"");
}

std::chrono::steady_clock::time_point g_now{};
std::chrono::steady_clock::time_point fake_now() { return g_now; }

TEST(RangeSuppressionTable, ExpiresAfterFiveMinutesAndHoldsAtMost1024) {
  g_now = std::chrono::steady_clock::time_point{} + 1h;
  RangeSuppression t(&fake_now);
  t.suppress("https://a.test/x");
  EXPECT_TRUE(t.is_suppressed("https://a.test/x"));
  EXPECT_FALSE(t.is_suppressed("https://a.test/x?other"));
  g_now += 299s;
  EXPECT_TRUE(t.is_suppressed("https://a.test/x"));
  t.suppress("https://a.test/x");  // a fresh five minutes
  g_now += 2s;
  EXPECT_TRUE(t.is_suppressed("https://a.test/x"));
  g_now += 300s;
  EXPECT_FALSE(t.is_suppressed("https://a.test/x"));
  for (int i = 0; i < 1025; ++i) t.suppress("https://a.test/" + std::to_string(i));
  EXPECT_FALSE(t.is_suppressed("https://a.test/0"));
  EXPECT_TRUE(t.is_suppressed("https://a.test/1"));
  EXPECT_TRUE(t.is_suppressed("https://a.test/1024"));
}

TEST(Backoff, DelaysAndRetryAfter) {
  for (int i = 0; i < 20; ++i) {
    auto d0 = retry_backoff_delay(0);
    auto d1 = retry_backoff_delay(1);
    auto d9 = retry_backoff_delay(9);
    EXPECT_GE(d0, 50ms);
    EXPECT_LE(d0, 100ms);
    EXPECT_GE(d1, 100ms);
    EXPECT_LE(d1, 200ms);
    EXPECT_GE(d9, 1000ms);
    EXPECT_LE(d9, 2000ms);
  }
  auto now = std::chrono::system_clock::now();
  auto h = [](std::string v) { return std::vector<net::Header>{{"Retry-After", std::move(v), false}}; };
  EXPECT_EQ(parse_retry_after_header(h(" 120 "), now), std::chrono::nanoseconds(120s));
  EXPECT_EQ(parse_retry_after_header(h("+3"), now), std::chrono::nanoseconds(3s));
  EXPECT_FALSE(parse_retry_after_header(h("-3"), now));
  EXPECT_FALSE(parse_retry_after_header(h("+"), now));
  EXPECT_FALSE(parse_retry_after_header({}, now));
  auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto later = parse_retry_after_header(h(core::text::format_http_date(unix_now + 60)), now);
  ASSERT_TRUE(later);
  EXPECT_GT(*later, 58s);
  EXPECT_LE(*later, 60s);
  EXPECT_FALSE(parse_retry_after_header(h(core::text::format_http_date(unix_now - 60)), now));
}

TEST(TlsMaterialFiles, ReadFailuresAndPemRules) {
  auto dir = std::filesystem::temp_directory_path() / ("didiz-tlsm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(msg(read_upstream_tls_material(dir / "missing.pem", std::nullopt)), "cannot read upstream CA bundle");
  test_support::write_text(dir / "comments.pem", "# only a comment\n");
  EXPECT_EQ(msg(read_upstream_tls_material(dir / "comments.pem", std::nullopt)),
            "upstream CA bundle contains no certificates");
  test_support::write_text(dir / "broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(msg(read_upstream_tls_material(dir / "broken.pem", std::nullopt)),
            "upstream CA bundle has invalid PEM certificates");
  std::string d = dir.string();
  test_support::run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=t"
                        " -keyout " + d + "/k.pem -out " + d + "/c.pem");
  // Files whose last line has no line feed still join into one identity.
  std::string cert = test_support::read_text(dir / "c.pem");
  std::string key = test_support::read_text(dir / "k.pem");
  test_support::write_text(dir / "c-nolf.pem", cert.substr(0, cert.size() - 1));
  test_support::write_text(dir / "k-nolf.pem", key.substr(0, key.size() - 1));
  auto ok = read_upstream_tls_material(dir / "c.pem", std::pair{dir / "c-nolf.pem", dir / "k-nolf.pem"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->ca_certificates.size(), 1u);
  EXPECT_TRUE(ok->identity);
  EXPECT_EQ(msg(read_upstream_tls_material(std::nullopt, std::pair{dir / "c.pem", dir / "nokey.pem"})),
            "cannot read upstream client private key");
  EXPECT_EQ(msg(read_upstream_tls_material(std::nullopt, std::pair{dir / "c.pem", dir / "c.pem"})),
            "upstream client certificate or private key has invalid PEM");
  std::filesystem::remove_all(dir);
}

TEST(Routes, ValidationAndLookup) {
  test_support::Runtime rt;
  auto src = [&](std::string name) {
    return UpstreamSource{std::move(name), {rt.client("https://index.test/")}};
  };
  auto lower = [](std::string_view k) {
    std::string s(k);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "blank") s.clear();
    return s;
  };
  auto err = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(err(UpstreamRoutes::build({}, {}, {}, lower)), "an upstream route needs at least one source");
  EXPECT_EQ(err(UpstreamRoutes::build({src("primary"), src("primary")}, {}, {}, lower)),
            "duplicate upstream source primary");
  EXPECT_EQ(err(UpstreamRoutes::build({src("")}, {}, {}, lower)), "upstream source names must not be empty");
  EXPECT_EQ(err(UpstreamRoutes::build({src("primary")}, {}, {{"Blank", "primary"}}, lower)),
            "route keys must not be empty");
  EXPECT_EQ(err(UpstreamRoutes::build({src("primary"), src("Mirror")}, {}, {{"Pkg", "mirror"}}, lower)),
            "cannot pin key pkg to unknown upstream mirror");
  auto r = UpstreamRoutes::build({src("primary"), src("Mirror")}, {"Secret"}, {{"Pkg", "Mirror"}}, lower);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->find("pkg"));
  EXPECT_EQ(r->find("pkg")->name, "Mirror");
  EXPECT_FALSE(r->find("Pkg"));
  EXPECT_EQ(r->keys(), std::vector<std::string>{"secret"});
}

TEST(NetrcFiles, LoadingRules) {
  auto dir = std::filesystem::temp_directory_path() / ("didiz-netrc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(msg(load_netrc_file(dir / "sub")), "netrc path " + (dir / "sub").string() + " is not a regular file");
  EXPECT_EQ(msg(load_netrc_file(dir / "none")), "cannot read netrc file " + (dir / "none").string() +
                                                    ": No such file or directory");
  test_support::write_text(dir / "bad-utf8", "machine a login \xff\n");
  EXPECT_TRUE(msg(load_netrc_file(dir / "bad-utf8")).starts_with("cannot read netrc file"));
  test_support::write_text(dir / "unterminated", "machine a login \"open\n");
  EXPECT_EQ(msg(load_netrc_file(dir / "unterminated")),
            "netrc file " + (dir / "unterminated").string() + " has invalid syntax");
  test_support::write_text(dir / "good", "machine index.test login u password \"p w\"\nmacdef init\ncd x\n\ndefault login anon password x\n");
  std::filesystem::create_symlink(dir / "good", dir / "link");
  auto n = load_netrc_file(dir / "link");
  ASSERT_TRUE(n) << msg(n);
  ASSERT_TRUE(n->find("index.test"));
  EXPECT_EQ(*n->find("index.test")->password, "p w");
  EXPECT_EQ(*n->find("other.test")->login, "anon");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace didiz::upstream
