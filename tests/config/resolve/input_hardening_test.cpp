// Values that the system would read differently from the file: a NUL inside a
// host or path, an empty data directory, and a file too large to read.

#include <gtest/gtest.h>

#include "config/model/partial_config.hpp"
#include "config/resolve/resolve_support.hpp"

namespace didiz::config::resolve {
namespace {

using test_support::failure_of;
using test_support::resolve_text;
using test_support::ScratchDir;

TEST(InputHardening, NulInsideAHostOrPathIsRefused) {
  struct Case {
    std::string toml;
    std::string message_part;  // empty: accepted
  };
  const Case cases[] = {
      {"host = \"127.0.0.1\\u0000.evil\"\n", "`host` must not contain a NUL character"},
      {"host = \"127.0.0.1\"\n", ""},
      {"data_dir = \"data\\u0000/../../etc\"\n",
       "invalid value: string \"data\\0/../../etc\", expected a path string without NUL characters"},
      {"netrc = \"n\\u0000\"\n", "expected a path string without NUL characters"},
      {"[log]\nfile = \"/var/log/d\\u0000x\"\n", "expected a path string without NUL characters"},
      {"[tls]\ncert = \"c\\u0000\"\nkey = \"k\"\n", "expected a path string without NUL characters"},
      {"[log]\nfile = \"/var/log/didiz.log\"\n", ""},
  };
  for (const Case& c : cases) {
    auto r = resolve_text(c.toml);
    if (c.message_part.empty()) {
      EXPECT_TRUE(r) << c.toml << ": " << failure_of(r);
      continue;
    }
    EXPECT_NE(failure_of(r).find(c.message_part), std::string::npos) << c.toml << ": " << failure_of(r);
  }
}

TEST(InputHardening, EmptyDataDirectoryIsRefusedInResolution) {
  EXPECT_EQ(failure_of(resolve_text("data_dir = \"\"\n")), "`data_dir` must not be empty");
  auto r = resolve_text("data_dir = \"d\"\n");
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(r->config.data_dir, "d");
}

TEST(InputHardening, ConfigFileIsReadUpToItsBound) {
  ScratchDir dir;
  // A comment line of exactly the bound reads; one byte more does not.
  std::string text = "# " + std::string(model::kConfigFileLimit - 3, 'x') + "\n";
  ASSERT_EQ(text.size(), model::kConfigFileLimit);
  auto at_bound = model::read_config_file(dir.write("at.toml", text));
  EXPECT_TRUE(at_bound) << at_bound.error().message();
  text.insert(0, "\n");
  const auto over = dir.write("over.toml", text);
  auto r = model::read_config_file(over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read config file " + over.string() +
                                     ": the file is larger than the limit of 16 MiB (16777216 bytes) for a "
                                     "configuration file");
  EXPECT_EQ(r.error().kind(), model::kReadErrorKind);
}

}  // namespace
}  // namespace didiz::config::resolve
