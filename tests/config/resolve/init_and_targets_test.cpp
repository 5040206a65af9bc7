// Data directory initialisation and the webhook targets built from the
// configured indexes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/resolve/init.hpp"
#include "config/resolve/resolve_support.hpp"
#include "config/resolve/webhook_targets.hpp"

namespace didiz::config::resolve {
namespace {

using test_support::env_of;
using test_support::FakeRegistration;
using test_support::ScratchDir;

TEST(InitDataDirectory, CreatesParentsAndKeepsWhatExists) {
  ScratchDir dir;
  const auto nested = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(init_data_directory(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  const auto kept = dir.write("a/b/c/keep", "x");
  ASSERT_TRUE(init_data_directory(nested));
  EXPECT_TRUE(std::filesystem::exists(kept));

  // A regular file is not a data directory: refused and left unchanged.
  const auto file = dir.write("plain", "content");
  auto refused = init_data_directory(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "data directory " + file.string() + " exists and is not a directory");
  EXPECT_EQ(std::filesystem::file_size(file), 7u);

  // Creation fails with the system's error and the path it was about.
  const std::pair<std::filesystem::path, std::string> failures[] = {
      {file / "sub", "Not a directory"},
      {file / "sub" / "deeper", "Not a directory"},
  };
  for (const auto& [path, reason] : failures) {
    auto below = init_data_directory(path);
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().message(), "failed to create data directory " + path.string() + ": " + reason);
  }
}

TEST(InitDataDirectory, CreatesTheDirectoryPrivateAndItsParentsAsUsual) {
  ScratchDir dir;
  const mode_t old_mask = ::umask(022);
  const auto nested = dir.path() / "p" / "data";
  auto made = init_data_directory(nested);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(nested.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A trailing separator names the same directory.
  EXPECT_TRUE(init_data_directory(dir.path() / "q" / ""));
  ASSERT_EQ(::stat((dir.path() / "q").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class WebhookTargets : public ::testing::Test {
 protected:
  WebhookTargets() : py_("pypi"), regs_{&py_} { py_.events = {"upload", "yank"}; }

  core::Result<std::vector<WebhookTarget>> build(const std::string& hooks,
                                                 std::map<std::string, std::string> env = {}) {
    auto r = test_support::resolve_text("[[index]]\nname = \"i\"\nhosted = true\n" + hooks, regs_);
    if (!r) return std::unexpected(r.error());
    return build_webhook_targets(r->config.indexes, r->ecosystems, env_of(std::move(env)));
  }

  FakeRegistration py_;
  std::vector<const EcosystemRegistration*> regs_;
};

TEST_F(WebhookTargets, ChecksInTheirOrder) {
  const std::string secret(32, 's');
  const auto hook = [&](std::string name, std::string url, std::string extra = "") {
    return "[[index.webhook]]\nname = \"" + name + "\"\nurl = \"" + url + "\"\nsecret = \"" + secret + "\"\n" + extra;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"[[index.webhook]]\nname = \"h\"\nurl = \"https://r.example/\"\nsecret = \"short\"\n",
       "webhook target h on index i secret must contain at least 32 bytes"},
      {hook("h", "https://r.example/") + hook("h", "https://r.example/"), "duplicate webhook target h on index i"},
      {hook("h", "r.example"), "webhook target URL r.example is invalid: relative URL without a base"},
      {hook("h", "ftp://r.example/"), "webhook target URL ftp://r.example/ must use http or https"},
      {hook("h", "https://r.example/?"), "webhook target URL https://r.example/? must not include credentials, query, or fragment"},
      {hook("h", "https://u:p@r.example/"),
       "webhook target URL https://u:p@r.example/ must not include credentials, query, or fragment"},
      {hook("h", "https://r.example/", "events = [\"upload\", \"Yank\"]\n"), "unknown webhook event Yank"},
      {hook("h", "https://r.example/", "events = [\"delete\"]\n"), "unknown webhook event delete"},
      {"[[index.webhook]]\nname = \"h\"\nurl = \"https://r.example/\"\nsecret_env = \"HOOK\"\n",
       "read webhook secret env var HOOK for target h"},
  };
  for (const auto& [hooks, message] : cases) {
    auto r = build(hooks);
    ASSERT_FALSE(r) << hooks;
    EXPECT_EQ(r.error().message(), message);
  }
  auto ok = build(hook("h", "https://r.example/hook", "events = [\"yank\"]\n") +
                      "[[index.webhook]]\nname = \"e\"\nurl = \"http://r.example/\"\nsecret_env = \"HOOK\"\n",
                  {{"HOOK", secret}});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].events, std::set<std::string>{"yank"});
  EXPECT_FALSE((*ok)[0].accepts_all);
  EXPECT_TRUE((*ok)[1].accepts_all);
  EXPECT_EQ((*ok)[1].secret, secret);
}

}  // namespace
}  // namespace didiz::config::resolve
