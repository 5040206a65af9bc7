// The dispatcher routes every command to its family's runner. Until a family's
// subsystem exists its runner refuses, naming the command and what is missing;
// these cases pin the routing and make sure no command reports success.

#include <gtest/gtest.h>

#include "app/app_error.hpp"
#include "app/cli/cli_test_support.hpp"
#include "app/dispatch.hpp"

namespace didiz::app {
namespace {

TEST(Dispatch, EveryCommandReachesItsRunner) {
  const std::vector<std::string> client = {"--server", "https://s", "--user", "u", "--password-stdin"};
  auto with_client = [&](std::vector<std::string> a) {
    a.insert(a.end(), client.begin(), client.end());
    return a;
  };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {with_client({"revocation", "lift", "d"}), "revocation lift: the revocation client is not built yet"},
      {{"config-snippet", "--base-url", "u", "--index", "i", "f"},
       "config-snippet: client-snippet support is not built yet"},
      {{"job", "show", "j"}, "job show: the job-run history is not built yet"},
      {{"job", "drain", "--authority", "a"}, "job drain: the job scheduler is not built yet"},
      {{"cache", "fsck"}, "cache fsck: cache maintenance is not built yet"},
      {{"backup", "verify", "b"}, "backup verify: offline backup is not built yet"},
      {{"restore", "b", "--data-dir", "d"}, "restore: offline restore is not built yet"},
      {{"import-dir", "i", "d"}, "import-dir: directory import is not built yet"},
      {{"policy", "dry-run"}, "policy dry-run: the policy preview is not built yet"},
      {{"quota", "inspect", "--index", "i"}, "quota inspect: the quota report is not built yet"},
      {{"retention", "export", "--index", "i"}, "retention export: retention planning is not built yet"},
      {{"mirror", "verify", "i"}, "mirror verify: mirroring is not built yet"},
      {{"openapi"}, "openapi: the API description is not built yet"},
  };
  const EcosystemRegistry registry = compose_plugins();
  for (const auto& [args, message] : cases) {
    auto cli = cli::test_support::run_cli(args);
    ASSERT_TRUE(cli) << cli::test_support::joined(args);
    const core::Status status = dispatch_command(std::move(*cli), registry);
    ASSERT_FALSE(status) << cli::test_support::joined(args);
    EXPECT_EQ(status.error().message(), message);
    EXPECT_EQ(status.error().kind(), kind_name(AppErrorKind::kNotBuilt));
  }
}

}  // namespace
}  // namespace didiz::app
