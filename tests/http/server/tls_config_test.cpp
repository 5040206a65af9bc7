// Loading the HTTPS listener's certificate and key from PEM files made by
// openssl at test time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/server/tls_config.hpp"

namespace didiz::http::server {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TlsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tls-config-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                            "-subj /CN=localhost -keyout " + (dir_ / "key.pem").string() + " -out " +
                            (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TlsConfigTest, LoadsOneKeyAndRefusesTwoOrMissingFiles) {
  auto ok = load_tls_config(dir_ / "cert.pem", dir_ / "key.pem", {"http/1.1"});
  ASSERT_TRUE(ok.has_value()) << ok.error().chain().back();

  // A key file with certificates and comments besides its one key loads.
  { std::ofstream(dir_ / "mixed.pem") << "comment\n" << slurp(dir_ / "cert.pem") << slurp(dir_ / "key.pem"); }
  EXPECT_TRUE(load_tls_config(dir_ / "cert.pem", dir_ / "mixed.pem", {"http/1.1"}).has_value());

  { std::ofstream(dir_ / "two.pem") << slurp(dir_ / "key.pem") << slurp(dir_ / "key.pem"); }
  auto two = load_tls_config(dir_ / "cert.pem", dir_ / "two.pem", {"http/1.1"});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(),
            "load TLS cert " + (dir_ / "cert.pem").string() + " and key " + (dir_ / "two.pem").string());

  auto missing = load_tls_config(dir_ / "nope.pem", dir_ / "key.pem", {"http/1.1"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind("load TLS cert ", 0), 0u);
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_NE(missing.error().cause()->message().find("nope.pem"), std::string::npos);

  // A wrong path naming something huge fails on its size instead of being
  // read into memory whole.
  { std::ofstream touch(dir_ / "huge.pem"); }
  std::filesystem::resize_file(dir_ / "huge.pem", (std::uintmax_t{16} << 20) + 1);
  auto huge = load_tls_config(dir_ / "huge.pem", dir_ / "key.pem", {"http/1.1"});
  ASSERT_FALSE(huge.has_value());
  ASSERT_EQ(huge.error().chain().size(), 3u);
  EXPECT_EQ(huge.error().chain()[1], "read " + (dir_ / "huge.pem").string());
  EXPECT_EQ(huge.error().cause()->cause()->kind(), "env.os");
  EXPECT_EQ(huge.error().chain()[2].rfind("file is larger than the limit of 16777216 bytes", 0), 0u) << huge.error().chain()[2];

  // A key that does not belong to the certificate is refused.
  const std::string other = "openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out " +
                            (dir_ / "other.pem").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(other.c_str()), 0);
  EXPECT_FALSE(load_tls_config(dir_ / "cert.pem", dir_ / "other.pem", {"http/1.1"}).has_value());
}

TEST(CountPrivateKeys, EveryKeyFormCounts) {
  EXPECT_EQ(count_private_keys(""), 0u);
  EXPECT_EQ(count_private_keys("-----BEGIN CERTIFICATE-----\n"), 0u);
  EXPECT_EQ(count_private_keys("-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n"), 1u);
  EXPECT_EQ(count_private_keys("-----BEGIN RSA PRIVATE KEY-----\n-----BEGIN EC PRIVATE KEY-----\n"), 2u);
}

}  // namespace
}  // namespace didiz::http::server
