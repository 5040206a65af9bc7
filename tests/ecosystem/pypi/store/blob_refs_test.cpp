#include "ecosystem/pypi/store/blob_refs.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/store/maintenance_fixture.hpp"
#include "ecosystem/pypi/store/plugins/maintenance_plugins.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace test_support;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

const std::string kHexD(64, 'd');
const std::string kHexE(64, 'e');
const std::string kHexF(64, 'f');
const std::string kUpper = "A" + kHexA.substr(1);

std::map<std::string, std::string> good_rows() {
  return {
      {"pypi\0f\0mirror/p/"s + kHexA, "https://files/p.whl\nmirror"},
      {"pypi\0f\0mirror/foo"s, "legacy\nrow"},  // no three parts: skipped by the scan
      {"pypi\0d\0"s + kHexB, kHexC},
      {"pypi\0d\0"s + kHexD, kHexC},  // the same metadata digest adds nothing new
      {"pypi\0n\0mirror/p/"s + kHexA + "/p.whl", ""},
      {"pypi\0n\0mirror/q/"s + kHexB + "/q.whl", "up\n" + kHexE + "\nmirror\n"},
      {"pypi\0u\0h/p/p-1.0.tar.gz"s, upload_value(kHexF, kHexD)},
      {"pypi\0a\0h/p/"s + kHexF + "/p-1.0.tar.gz", R"({"version":1,"sha256":")" + kHexA + R"(","size":9})"},
      {"pypi\0i\0mirror/p"s, "pages name nothing"},
  };
}
const std::set<std::string> kGoodDigests{kHexA, kHexB, kHexC, kHexD, kHexE, kHexF};

TEST(BlobReferences, TheStoreScanGathersEveryNamedBlob) {
  TempDir dir;
  MetaStore store = open_store(dir);
  EXPECT_TRUE(scan_pypi_blob_references(store).value().empty());
  auto rows = good_rows();
  put_rows(store, {rows.begin(), rows.end()});
  EXPECT_EQ(scan_pypi_blob_references(store).value(), kGoodDigests);
  PypiBlobReferenceDriver driver;
  EXPECT_EQ(driver.scan_blob_references(store).value(), kGoodDigests);
}

TEST(BlobReferences, RowsInMemoryIgnoreOtherFamiliesAndEcosystems) {
  auto rows = good_rows();
  rows.erase("pypi\0f\0mirror/foo"s);
  rows.emplace("oci\0m\0anything"s, "not a digest");
  rows.emplace("pypi\0s\0mirror/p"s, "\xff"s);
  rows.emplace("pyp"s, "");
  EXPECT_EQ(pypi_blob_references_in_rows(rows).value(), kGoodDigests);
}

TEST(BlobReferences, MalformedRowsFailTheAnswer) {
  struct Case {
    std::string key;
    std::string value;
    std::string scan_error;    // "" when the scan passes the row
    std::string memory_error;
  };
  const Case cases[] = {
      {"pypi\0d\0"s + kUpper, kHexC, "invalid PEP 658 wheel digest \"" + kUpper + "\"",
       "invalid PEP 658 metadata record \"" + kUpper + "\""},
      {"pypi\0d\0"s + kHexB, "C\tD", "invalid PEP 658 metadata digest \"C\\tD\"",
       "invalid PEP 658 metadata record \"" + kHexB + "\""},
      {"pypi\0f\0mirror/p/"s + kHexA, "https://files/p.whl",
       "invalid file URL record for mirror/p digest \"" + kHexA + "\"",
       "invalid file URL record for mirror/p digest \"" + kHexA + "\""},
      {"pypi\0f\0mirror/foo"s, "u\nm", "", "invalid file URL record \"mirror/foo\""},
      {"pypi\0n\0mirror/p/x"s, "up\n" + kHexA, "invalid PEP 658 publication record \"mirror/p/x\"",
       "invalid PEP 658 publication record \"pypi\\0n\\0mirror/p/x\""},
      {"pypi\0u\0h/p/x"s, "{}", "invalid upload record h/p/x", "invalid upload record pypi\0u\0h/p/x"s},
      {"pypi\0a\0h/p/x"s, kUpper + "\n5", "invalid provenance record for publication \"h/p/x\"",
       "invalid provenance record for publication \"pypi\\0a\\0h/p/x\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    MetaStore store = open_store(dir);
    put_rows(store, {{c.key, c.value}});
    auto scanned = scan_pypi_blob_references(store);
    if (c.scan_error.empty()) {
      EXPECT_TRUE(scanned.has_value()) << c.key;
    } else {
      ASSERT_FALSE(scanned.has_value()) << c.key;
      EXPECT_EQ(scanned.error().message, c.scan_error);
    }
    auto walked = pypi_blob_references_in_rows({{c.key, c.value}});
    ASSERT_FALSE(walked.has_value()) << c.key;
    EXPECT_EQ(walked.error().message, c.memory_error);
  }

  // A value that is not UTF-8 ends the scan with the store's record error.
  TempDir dir;
  MetaStore store = open_store(dir);
  put_rows(store, {{"pypi\0d\0"s + kHexB, "\xff"s}});
  auto scanned = scan_pypi_blob_references(store);
  ASSERT_FALSE(scanned.has_value());
  EXPECT_TRUE(scanned.error().message.ends_with(" is not UTF-8")) << scanned.error().message;
}

}  // namespace
}  // namespace didiz::pypi
