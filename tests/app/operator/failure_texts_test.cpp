// The fixed failure texts and the not-found test over error chains.

#include <gtest/gtest.h>

#include "app/operator/failure_texts.hpp"

namespace didiz::app::operator_commands {
namespace {

TEST(FailureTexts, ContextsKeepTheirCause) {
  const core::Error cause("boom");
  const std::pair<core::Error, std::string> cases[] = {
      {logging_configuration_failure(cause), "validate logging configuration"},
      {initial_password_failure(cause), "generate the initial administrator password"},
      {invalid_server_url(cause), "invalid didiz server URL"},
      {revocation_url_failure(cause), "construct revocation URL"},
      {retry_base_overflow(cause), "read-through retry base exceeds config milliseconds"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), "boom");
  }
  EXPECT_EQ(unknown_cached_index("a\"b").message(), "unknown cached index \"a\\\"b\"");
  EXPECT_EQ(missing_backup_member("manifest.json").message(),
            "backup member manifest.json is missing or is not a regular file");
}

TEST(FailureTexts, NotFoundAnywhereInTheChain) {
  EXPECT_TRUE(chain_has_not_found(missing_backup_member("config.toml")));
  EXPECT_TRUE(chain_has_not_found(missing_backup_member("m").context("read snapshot").context("restore")));
  // Another I/O kind on the way does not stop the walk.
  const core::Error mixed("outer", core::Error("denied", missing_backup_member("m"), "io.permission_denied"));
  EXPECT_TRUE(chain_has_not_found(mixed));
  EXPECT_FALSE(chain_has_not_found(core::Error("denied", "io.permission_denied").context("restore")));
  EXPECT_FALSE(chain_has_not_found(core::Error("plain")));
}

}  // namespace
}  // namespace didiz::app::operator_commands
