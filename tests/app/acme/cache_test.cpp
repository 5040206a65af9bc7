#include "app/acme/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace didiz::app::acme {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(AcmeCache, StoresPrivatelyAndLoadsBack) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "nested" / "acme-cache";
  const AcmeCache cache(dir, "https://ca.test/dir", {"a.test", "b.test"});
  EXPECT_EQ(cache.load_account().value(), std::nullopt);
  EXPECT_EQ(cache.load_certificate().value(), std::nullopt);

  ASSERT_TRUE(cache.store_account("ACCOUNT KEY\n"));
  ASSERT_TRUE(cache.store_certificate("KEY", "CHAIN\n"));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(cache.account_path()), 0600u);
  EXPECT_EQ(mode_of(cache.certificate_path()), 0600u);
  EXPECT_EQ(cache.load_account().value(), "ACCOUNT KEY\n");
  EXPECT_EQ(cache.load_certificate().value(), "KEY\nCHAIN\n");
  // Replacing a file leaves no stage behind.
  ASSERT_TRUE(cache.store_account("NEW\n"));
  EXPECT_EQ(cache.load_account().value(), "NEW\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);
}

TEST(AcmeCache, AnExistingWideDirectoryIsNarrowed) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "acme-cache";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(AcmeCache(dir, "https://ca.test/dir", {"a.test"}).store_account("K"));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(AcmeCache, CertificatesAreKeptApartByAuthorityAndDomainList) {
  const AcmeCache base("c", "https://ca.test/dir", {"a.test", "b.test"});
  const AcmeCache staging("c", "https://staging.ca.test/dir", {"a.test", "b.test"});
  const AcmeCache reordered("c", "https://ca.test/dir", {"b.test", "a.test"});
  const AcmeCache fewer("c", "https://ca.test/dir", {"a.test"});
  for (const auto* other : {&staging, &reordered, &fewer})
    EXPECT_NE(base.certificate_path(), other->certificate_path());
  EXPECT_EQ(base.account_path(), fewer.account_path());
  EXPECT_NE(base.account_path(), staging.account_path());
}

TEST(AcmeCache, AnUnwritableDirectoryFails) {
  test_support::TempDir tmp;
  const auto blocker = tmp.write("file", "x");
  auto stored = AcmeCache(blocker / "acme-cache", "https://ca.test/dir", {"a.test"}).store_account("K");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message().find("create ACME cache directory"), std::string::npos);
}

}  // namespace
}  // namespace didiz::app::acme
