// Secret sources: choosing among inline, file and variable, reading them within
// their limits, the bounded password input, and the token-signing key.

#include <gtest/gtest.h>

#include <cstring>

#include "config/resolve/resolve_support.hpp"

namespace didiz::config::resolve {
namespace {

using test_support::env_of;
using test_support::ScratchDir;

TEST(Secrets, SelectionAmongThreeForms) {
  using O = std::optional<std::string>;
  using P = std::optional<std::filesystem::path>;
  struct Case {
    O value;
    P file;
    O env;
    std::optional<SecretSource> source;
    std::string reason;
  };
  const Case cases[] = {
      {"", {}, {}, InlineSecret{""}, ""},
      {{}, "f", {}, FileSecret{"f"}, ""},
      {{}, {}, " V ", EnvSecret{" V "}, ""},
      {{}, {}, {}, std::nullopt, ""},
      {"s", {}, "E", std::nullopt, std::string(kAtMostOneOfThree)},
      {"s", "f", {}, std::nullopt, std::string(kAtMostOneOfThree)},
      {{}, "f", "E", std::nullopt, std::string(kAtMostOneOfThree)},
      {{}, {}, "   ", std::nullopt, std::string(kBlankEnvName)},
  };
  for (const auto& c : cases) {
    auto r = select_secret_source(c.value, c.file, c.env);
    if (c.reason.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.source);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.reason);
    }
  }
}

TEST(Secrets, FileAndVariableReading) {
  ScratchDir dir;
  const auto file = [&](const std::string& name, std::string text) { return dir.write(name, text).string(); };
  const std::string exact = file("exact", std::string(kSecretLimit, 'k'));
  const std::string over = file("over", std::string(kSecretLimit + 1, 'k'));
  const std::string lined = file("lined", "  key text\r\n");
  const std::string blank = file("blank", " \n\t ");
  const std::string latin = file("latin", "caf\xe9");
  const std::string missing = (dir.path() / "missing").string();
  const auto env = env_of({{"SPACED", "  v  "}, {"BLANK", "   "}, {"BAD", "\xff"}});
  const std::pair<SecretSource, std::string> ok[] = {
      {InlineSecret{"  as written "}, "  as written "},
      {FileSecret{lined}, "key text"},
      {FileSecret{exact}, std::string(kSecretLimit, 'k')},
      {EnvSecret{"SPACED"}, "v"},
  };
  for (const auto& [source, text] : ok) {
    auto r = read_secret_source(source, env);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, text);
  }
  const std::pair<SecretSource, std::string> bad[] = {
      {FileSecret{over}, "secret file " + over + " exceeds the 1048576-byte limit"},
      {FileSecret{blank}, "secret file " + blank + " holds no secret"},
      {FileSecret{latin}, "failed to read config file " + latin + ": stream did not contain valid UTF-8"},
      {FileSecret{missing}, "failed to read config file " + missing + ": No such file or directory"},
      {EnvSecret{"UNSET"}, "credential environment variable UNSET is unset, empty, or not valid UTF-8"},
      {EnvSecret{"BLANK"}, "credential environment variable BLANK is unset, empty, or not valid UTF-8"},
      {EnvSecret{"BAD"}, "credential environment variable BAD is unset, empty, or not valid UTF-8"},
      {EnvSecret{" SPACED "}, "credential environment variable  SPACED  is unset, empty, or not valid UTF-8"},
  };
  for (const auto& [source, message] : bad) {
    auto r = read_secret_source(source, env);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(Secrets, PasswordInputDropsOneLineEnding) {
  const std::pair<std::string, std::string> ok[] = {
      {"pw\r\n", "pw"}, {"pw\n\n", "pw\n"}, {" pw \r", " pw \r"}, {"", ""}, {"pw", "pw"},
  };
  for (const auto& [input, expected] : ok) {
    std::size_t pos = 0;
    auto r = read_secret_input(
        [&](char* b, std::size_t n) -> long {
          const std::size_t take = std::min(n, input.size() - pos);
          std::memcpy(b, input.data() + pos, take);
          pos += take;
          return static_cast<long>(take);
        },
        "password");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, expected);
  }
  ScratchDir dir;
  const auto big = dir.write("big", std::string(kSecretLimit + 1, 'p'));
  auto over = read_password_input(big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "read password file " + big.string());
  EXPECT_EQ(over.error().cause()->message(), "password input exceeds the 1048576-byte limit");
  auto latin = read_password_input(dir.write("latin", "\xe9\n"));
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().cause()->message(), "password input must be UTF-8");
  auto missing = read_password_input(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open password file " + (dir.path() / "none").string());
}

TEST(Secrets, SigningKeyIsReadAndCheckedOnlyWhenAsked) {
  ScratchDir dir;
  ResolvedConfig config;
  auto none = read_signing_key(config);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const std::pair<SecretSource, std::string> cases[] = {
      {InlineSecret{std::string(31, 'k')}, "`auth.signing_key` must contain at least 32 bytes"},
      {InlineSecret{"   "}, "`auth.signing_key` must not be empty"},
      {FileSecret{dir.write("k32", std::string(32, 'k') + "\n")}, ""},
      {FileSecret{dir.path() / "absent"}, "read `auth.signing_key`"},
  };
  for (const auto& [source, message] : cases) {
    config.auth.signing_key = source;
    auto key = read_signing_key(config);
    if (message.empty()) {
      ASSERT_TRUE(key) << key.error().message();
      EXPECT_EQ(**key, std::string(32, 'k'));
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().message(), message);
    }
  }
}

}  // namespace
}  // namespace didiz::config::resolve
