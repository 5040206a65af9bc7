// `[[index]]` entries: kinds, upstream credentials and trust, tokens, webhooks
// and credential helpers.

#include <gtest/gtest.h>

#include "config/resolve/resolve_support.hpp"

namespace didiz::config::resolve {
namespace {

using test_support::failure_of;
using test_support::FakeRegistration;
using test_support::resolve_text;

class IndexEntry : public ::testing::Test {
 protected:
  IndexEntry() : py_("pypi"), oci_("oci"), regs_{&py_, &oci_} {}

  core::Result<Resolution> resolve(const std::string& toml) { return resolve_text(toml, regs_); }

  FakeRegistration py_;
  FakeRegistration oci_;
  std::vector<const EcosystemRegistration*> regs_;
};

const std::string kIndex = "[[index]]\nname = \"i\"\n";
const std::string kUp = "[[index.upstream]]\nname = \"u\"\nurl = \"https://up.example/simple/\"\n";

TEST_F(IndexEntry, RulesInTheirOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {kIndex + "ecosystem = \"OCI\"\nhosted = true\n", "index i: unknown ecosystem"},
      {kIndex + "ecosystem = \"py_pi\"\nhosted = true\n", "index i: unknown ecosystem"},
      {kIndex + "ecosystem = \"other\"\nhosted = true\n", "index i: unknown ecosystem"},
      {kIndex + "write_target = \"h\"\n" + kUp, "index i: `write_target` requires `layers`"},
      {kIndex + "layers = []\n" + kUp, "index i: `layers` and `[[index.upstream]]` are mutually exclusive"},
      {kIndex + "fallback = false\nhosted = true\n", "index i: `fallback`, `protected`, and `pins` require `[[index.upstream]]`"},
      {kIndex + "protected = [\"x\"]\nlayers = []\n",
       "index i: `fallback`, `protected`, and `pins` require `[[index.upstream]]`"},
      {kIndex, "index i: index needs one of `[[index.upstream]]`, `hosted`, or `layers`"},
      {kIndex + kUp + "trusted_hosts = [\"\", \"a\"]\n", "index i: `trusted_hosts` entries must be hostnames or IP literals"},
      {kIndex + kUp + "trusted_hosts = [\"::1\"]\n", "index i: `trusted_hosts` entries must be hostnames or IP literals"},
      {kIndex + kUp + "trusted_hosts = [\"10.0.0.1\", \"[::1]\", \"mirror.internal\"]\n", ""},
      {kIndex + kUp + "password = \"p\"\npassword_env = \"E\"\n",
       "index i: set at most one of a secret, its `_file` sibling, and its `_env` sibling"},
      {kIndex + kUp + "token_env = \" \"\n", "index i: `_env` names an environment variable and must not be empty"},
      {kIndex + kUp + "token_file = \"t\"\n[index.upstream.credential_exec]\n",
       "index i: `credential_exec` is mutually exclusive with username, password, and token settings"},
      {kIndex + kUp + "credential_failure = \"anonymous\"\n[index.upstream.credential_exec]\nargv = [\"/h\"]\n",
       "index i: `credential_exec` controls its own expiry and failure behavior"},
      {kIndex + kUp + "credential_refresh_secs = 0\ntoken_env = \"T\"\n", "index i: `credential_refresh_secs` must be positive"},
      {kIndex + kUp + "credential_refresh_secs = 300\ntoken = \"t\"\n",
       "index i: credential refresh requires `token_file`/`token_env` or `username` with `password_file`/`password_env`"},
      {kIndex + kUp + "credential_refresh_secs = 300\ntoken = \"t\"\nusername = \"u\"\npassword_file = \"p\"\n",
       "index i: credential refresh requires `token_file`/`token_env` or `username` with `password_file`/`password_env`"},
      {kIndex + kUp + "credential_refresh_secs = 300\ntoken_env = \"T\"\n", ""},
      {kIndex + kUp + "credential_refresh_secs = 300\nusername = \"u\"\npassword_file = \"p\"\n", ""},
      {kIndex + kUp + "credential_refresh_on_unauthorized = false\n",
       "index i: `credential_refresh_secs` is required for credential refresh controls"},
      {kIndex + kUp + "client_key_file = \"k\"\n", "index i: `client_cert_file` and `client_key_file` must be configured together"},
      {kIndex + kUp + "client_key_file = \"k\"\nclient_cert_file = \"c\"\n", ""},
  };
  for (const auto& [toml, message] : cases) EXPECT_EQ(failure_of(resolve(toml)), message) << toml;
}

TEST_F(IndexEntry, CredentialHelper) {
  const auto helper = [](std::string body) { return kIndex + kUp + "[index.upstream.credential_exec]\n" + body; };
  std::string argv64 = "argv = [\"/h\"";
  for (int i = 1; i < 64; ++i) argv64 += ", \"a\"";
  std::string env65 = "environment = [\"E\"";
  for (int i = 1; i < 65; ++i) env65 += ", \"E\"";
  const std::pair<std::string, std::string> cases[] = {
      {helper(""), "index i: `credential_exec.argv` must not be empty"},
      {helper("argv = [\"rel\", \"x\\u0000\"]\n"), "index i: `credential_exec.argv` contains a null byte"},
      {helper("argv = [\"helper\"]\n"), "index i: `credential_exec.argv` must start with an absolute executable path"},
      {helper(argv64 + "]\n"), ""},
      {helper(argv64 + ", \"a\"]\n"), "index i: `credential_exec.argv` exceeds its item or byte limit"},
      {helper("argv = [\"/" + std::string(32767, 'a') + "\"]\n"), ""},
      {helper("argv = [\"/" + std::string(32768, 'a') + "\"]\n"), "index i: `credential_exec.argv` exceeds its item or byte limit"},
      {helper("argv = [\"/h\"]\n" + env65 + "]\n"), "index i: `credential_exec.environment` exceeds its item limit"},
      {helper("argv = [\"/h\"]\nenvironment = [\"A=B\"]\n"), "index i: `credential_exec.environment` contains an invalid name"},
      {helper("argv = [\"/h\"]\nenvironment = [\"\"]\n"), "index i: `credential_exec.environment` contains an invalid name"},
      {helper("argv = [\"/h\"]\nenvironment = [\"Ä\"]\n"), ""},
      {helper("argv = [\"/h\"]\ntimeout_secs = 0\n"), "index i: `credential_exec.timeout_secs` must be between 1 and 300"},
      {helper("argv = [\"/h\"]\ntimeout_secs = 301\n"), "index i: `credential_exec.timeout_secs` must be between 1 and 300"},
      {helper("argv = [\"/h\"]\ntimeout_secs = 300\n"), ""},
  };
  for (const auto& [toml, message] : cases) EXPECT_EQ(failure_of(resolve(toml)), message) << toml.substr(0, 200);
  auto r = resolve(helper("argv = [\"/h\"]\nfailure = \"anonymous\"\n"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& exec = std::get<UpstreamBackedIndex>(r->config.indexes[0].kind).upstreams[0].credential_exec;
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->timeout, Seconds(30));
  EXPECT_TRUE(exec->anonymous_on_failure);
}

TEST_F(IndexEntry, TokensAndWebhooks) {
  const std::string hosted = kIndex + "hosted = true\n";
  const auto token = [](std::string body) { return "[[index.access_token]]\n" + body; };
  const auto hook = [](std::string body) { return "[[index.webhook]]\n" + body; };
  const std::pair<std::string, std::string> cases[] = {
      {hosted + token("name = \"\"\nsecret = \"s\"\nactions = [\"read\"]\n"), "index i: token : token name is required"},
      {hosted + token("name = \"t\"\nsecret = \"s\"\nsecret_file = \"f\"\nactions = [\"read\"]\n"),
       "index i: token t: set at most one of a secret and its `_file` sibling"},
      {hosted + token("name = \"t\"\nactions = [\"read\"]\n"), "index i: token t: token needs a `secret` or a `secret_file`"},
      {hosted + token("name = \"t\"\nsecret = \"\"\nactions = [\"read\"]\n"), "index i: token t: `secret` must not be empty"},
      {hosted + token("name = \"t\"\nsecret = \"s\"\n"), "index i: token t: token needs at least one action"},
      {hosted + token("name = \"t\"\nsecret = \"s\"\nactions = [\"read\"]\nexpires_at = \"2027-01-01\"\n"),
       "index i: token t: `expires_at` must be an RFC 3339 timestamp, for example 2027-01-01T00:00:00Z"},
      {hosted + token("name = \"t\"\nsecret = \"s\"\nactions = [\"read\"]\n") +
           token("name = \"t\"\nsecret = \"s\"\nactions = [\"read\"]\n"),
       "index i: token t: duplicate token name"},
      // The duplicate check comes last.
      {hosted + token("name = \"t\"\nsecret = \"s\"\nactions = [\"read\"]\n") + token("name = \"t\"\nsecret = \"s\"\n"),
       "index i: token t: token needs at least one action"},
      {hosted + hook("name = \"\"\nurl = \"u\"\nsecret = \"s\"\n"), "webhook : webhook name is required"},
      {hosted + hook("name = \"h\"\nurl = \"\"\nsecret = \"s\"\n"), "webhook h: webhook url is required"},
      {hosted + hook("name = \"h\"\nurl = \"u\"\nsecret = \"s\"\nsecret_env = \"\"\n"),
       "webhook h: webhook needs exactly one of `secret` or `secret_env`"},
      {hosted + hook("name = \"h\"\nurl = \"u\"\nsecret = \"\"\n"), "webhook h: webhook needs exactly one of `secret` or `secret_env`"},
      {hosted + hook("name = \"h\"\nurl = \"u\"\n"), "webhook h: webhook needs exactly one of `secret` or `secret_env`"},
      {hosted + hook("name = \"h\"\nurl = \"u\"\nsecret_env = \"E\"\n") + hook("name = \"h\"\nurl = \"u\"\nsecret = \"s\"\n"), ""},
  };
  for (const auto& [toml, message] : cases) EXPECT_EQ(failure_of(resolve(toml)), message) << toml;

  auto r = resolve(hosted + token("name = \"t\"\nsecret_file = \"f\"\nactions = [\"write\", \"read\", \"read\"]\n"
                                  "resources = []\nexpires_at = \"2027-01-01T02:00:00+02:00\"\n"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& t = r->config.indexes[0].tokens.at(0);
  EXPECT_EQ(t.actions, (std::vector<model::TokenAction>{model::TokenAction::kRead, model::TokenAction::kWrite}));
  EXPECT_EQ(t.resources, std::vector<std::string>{"*"});
  EXPECT_EQ(t.expires_at_unix, 1798761600);
  EXPECT_EQ(std::get<FileSecret>(t.secret).path, "f");
}

TEST_F(IndexEntry, ResolvedKinds) {
  auto r = resolve(kIndex + "route = \"r/i\"\n" + kUp + "[[index]]\nname = \"h\"\nhosted = true\nlayers = [\"i\"]\n" +
                   "[[index]]\nname = \"v\"\nhosted = true\nvolatile = false\n");
  ASSERT_TRUE(r) << r.error().message();
  const auto& indexes = r->config.indexes;
  ASSERT_EQ(indexes.size(), 3u);
  EXPECT_EQ(indexes[0].route, "r/i");
  EXPECT_EQ(indexes[0].ecosystem, "pypi");
  const auto& cached = std::get<UpstreamBackedIndex>(indexes[0].kind);
  EXPECT_TRUE(cached.fallback);
  EXPECT_FALSE(cached.offline);
  EXPECT_EQ(indexes[1].route, "h");
  EXPECT_TRUE(std::holds_alternative<VirtualIndex>(indexes[1].kind));  // layers win over hosted
  EXPECT_FALSE(std::get<HostedIndex>(indexes[2].kind).volatile_);
}

}  // namespace
}  // namespace didiz::config::resolve
