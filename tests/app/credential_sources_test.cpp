#include "app/credential_sources.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace didiz::app {
namespace {

namespace resolve = config::resolve;
using Keys = std::vector<std::string>;

std::string chain(const core::Error& e) {
  std::string out;
  for (const auto& m : e.chain()) out += (out.empty() ? "" : " / ") + m;
  return out;
}

upstream::Netrc netrc_of(std::string_view text) {
  auto parsed = upstream::parse_netrc(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(upstream::Netrc{});
}

std::string credential_text(const std::optional<upstream::UpstreamCredential>& c) {
  if (!c) return "none";
  if (const auto* b = std::get_if<upstream::BasicCredential>(&*c)) return "basic " + b->username + ":" + b->password;
  return "bearer " + std::get<upstream::BearerCredential>(*c).token;
}

TEST(NetrcKeys, TriedInOrderPerSchemeAndPort) {
  EXPECT_EQ(netrc_candidate_keys("https://pkgs.example/simple/").value(),
            (Keys{"https://pkgs.example:443", "https://pkgs.example", "pkgs.example:443", "pkgs.example", "default"}));
  EXPECT_EQ(netrc_candidate_keys("https://pkgs.example:8443/simple/").value(),
            (Keys{"https://pkgs.example:8443", "https://pkgs.example:8443", "pkgs.example:8443", "default"}));
  EXPECT_EQ(netrc_candidate_keys("http://[::1]/simple/").value(),
            (Keys{"http://[::1]:80", "http://[::1]", "[::1]:80", "[::1]", "::1", "default"}));
  // An explicit default port counts as none.
  EXPECT_EQ(netrc_candidate_keys("https://pkgs.example:443/").value(),
            netrc_candidate_keys("https://pkgs.example/").value());
  EXPECT_FALSE(netrc_candidate_keys("not a url").has_value());
}

TEST(NetrcKeys, FirstPresentKeyDecides) {
  const std::string url = "https://pkgs.example/simple/";
  auto match = [&](std::string_view text) {
    auto r = match_netrc_credentials(netrc_of(text), url);
    return r ? credential_text(*r) : chain(r.error());
  };
  EXPECT_EQ(match("machine pkgs.example login bare password b\nmachine pkgs.example:443 login port password p\n"),
            "basic port:p");
  EXPECT_EQ(match("machine https://pkgs.example login origin password o\nmachine pkgs.example login bare password b\n"),
            "basic origin:o");
  EXPECT_EQ(match("machine other.example login x password y\ndefault login d password dp\n"), "basic d:dp");
  // An entry with neither login nor password stops the search.
  EXPECT_EQ(match("machine pkgs.example\ndefault login d password dp\n"), "none");
  EXPECT_EQ(match("machine pkgs.example login only-login\n"), "basic only-login:");
  auto bad = match_netrc_credentials(netrc_of("default login d password p\n"), "https://user:pw@[bad/x?q=1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().front().rfind("match netrc credentials for ", 0), 0u);
  EXPECT_EQ(bad.error().chain().front().find("pw"), std::string::npos);
}

class CredentialSources : public ::testing::Test {
 protected:
  resolve::ResolvedUpstream entry(std::string url = "https://pkgs.example/simple/") {
    resolve::ResolvedUpstream u;
    u.name = "primary";
    u.url = std::move(url);
    return u;
  }
  core::Result<std::shared_ptr<upstream::UpstreamCredentialSource>> configure(const resolve::ResolvedUpstream& u,
                                                                             const upstream::Netrc* netrc = nullptr) {
    return configure_credential_helper("idx", u, netrc, pool);
  }

  test_support::TempDir dir;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{1, "test-pool"});
};

TEST_F(CredentialSources, StaticCredentialsPreferTokenAndFallBackToNetrc) {
  { std::ofstream(dir.path() / "password") << "file-pw"; }
  auto both = entry();
  both.token = resolve::InlineSecret{"tok"};
  both.username = "u";
  both.password = resolve::FileSecret{dir.path() / "password"};
  EXPECT_EQ(credential_text(read_upstream_credentials(both).value()), "bearer tok");
  both.token.reset();
  EXPECT_EQ(credential_text(read_upstream_credentials(both).value()), "basic u:file-pw");
  both.token = resolve::InlineSecret{"tok"};
  both.password = resolve::FileSecret{dir.path() / "missing"};
  auto failed = configure(both);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain().front(), "read the upstream credentials of index idx");

  const upstream::Netrc netrc = netrc_of("machine pkgs.example login n password np\n");
  auto user_only = entry();
  user_only.username = "u";
  EXPECT_FALSE(configure(user_only).value()->current()->credential);
  auto from_netrc = configure(user_only, &netrc);
  ASSERT_TRUE(from_netrc) << chain(from_netrc.error());
  ASSERT_TRUE((*from_netrc)->current()->credential);
  EXPECT_EQ(credential_text(*(*from_netrc)->current()->credential), "basic n:np");
  EXPECT_FALSE((*from_netrc)->current()->refresh_due);

  // Consecutive sources get consecutive identities, both at generation 0.
  auto first = configure(entry()).value();
  auto second = configure(entry()).value();
  EXPECT_EQ(second->current()->instance, first->current()->instance + 1);
  EXPECT_EQ(first->current()->generation, 0u);
  EXPECT_EQ(second->current()->generation, 0u);
}

TEST_F(CredentialSources, HelperNeedsAnOriginAndRereadSourcesAreDueAfterTheirPeriod) {
  auto helper = entry("mailto:someone");
  auto exec = std::make_shared<resolve::CredentialExec>();
  exec->argv = {"/bin/true"};
  helper.credential_exec = exec;
  auto refused = configure(helper);
  ASSERT_FALSE(refused);
  EXPECT_EQ(chain(refused.error()),
            "configure the credential helper of index idx / credential helper upstream origin is invalid or exceeds "
            "its limit");
  helper.url = "https://pkgs.example/simple/";
  auto started = configure(helper);
  ASSERT_TRUE(started) << chain(started.error());
  // A helper source is due at once: its first use runs the helper.
  EXPECT_TRUE((*started)->is_due(*(*started)->current()));

  auto reread = entry();
  reread.token = resolve::InlineSecret{"tok"};
  reread.refresh = resolve::CredentialRefresh{std::chrono::seconds(600), false, config::model::RawCredentialFailure::kFail};
  auto source = configure(reread);
  ASSERT_TRUE(source) << chain(source.error());
  EXPECT_EQ((*source)->current()->refresh_due, std::chrono::nanoseconds(std::chrono::seconds(600)));
  EXPECT_FALSE((*source)->is_due(*(*source)->current()));
  ASSERT_TRUE((*source)->policy());
  EXPECT_FALSE((*source)->policy()->refresh_on_unauthorized);
}

TEST_F(CredentialSources, RereadSourceReadsItsFileAgainOnRefresh) {
  const auto file = dir.path() / "token";
  { std::ofstream(file) << "first"; }
  auto reread = entry();
  reread.token = resolve::FileSecret{file};
  reread.refresh = resolve::CredentialRefresh{std::chrono::seconds(60), true, config::model::RawCredentialFailure::kFail};
  auto source = configure(reread).value();
  EXPECT_EQ(credential_text(*source->current()->credential), "bearer first");

  std::vector<std::string> seen;
  boost::asio::io_context io;
  auto refresh_twice = [&]() -> boost::asio::awaitable<void> {
    { std::ofstream(file) << "second"; }
    auto renewed = co_await source->refresh_credentials(0);
    if (renewed) {
      seen.push_back(credential_text(*(*renewed)->credential) + " gen " + std::to_string((*renewed)->generation));
    } else {
      seen.push_back(renewed.error().message());
    }
    std::filesystem::remove(file);
    auto failed = co_await source->refresh_credentials(1);
    seen.push_back(failed ? "unexpected success" : failed.error().message().substr(0, 11));
  };
  boost::asio::co_spawn(io, std::move(refresh_twice), boost::asio::detached);
  io.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"bearer second gen 1", "index idx: "}));
}

}  // namespace
}  // namespace didiz::app
