#include "ecosystem/pypi/simple/plain_file_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace didiz::pypi {
namespace {

const std::string kUpper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
const std::string kLower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
const std::string kBase = R"("filename":"a-1.0.tar.gz","url":"../../p/a-1.0.tar.gz")";

// The quick reader must either decline or give exactly what the full reader
// gives; the common forms must not be declined.
TEST(PageStreamPlainEntry, AgreesWithTheFullReader) {
  struct Case {
    std::string json;
    bool quick;  // the quick reader answers
  };
  const std::vector<Case> cases = {
      {"{" + kBase + "}", true},
      {" {\n\t" + kBase + " , \"size\" : 0 }\r\n", true},
      {"{" + kBase + R"(,"hashes":{"sha256":")" + kUpper + R"(","md5":"x"},"size":18446744073709551})", true},
      {"{" + kBase + R"(,"hashes":{"sha256":"short"}})", true},  // dropped by normalisation
      {"{" + kBase + R"(,"hashes":{}})", true},
      {"{" + kBase + R"(,"requires-python":">=3.8","upload-time":"2024-01-01T00:00:00Z","gpg-sig":false})", true},
      {"{" + kBase + R"(,"yanked":true})", true},
      {"{" + kBase + R"(,"yanked":false})", true},
      {"{" + kBase + R"(,"yanked":"old"})", true},
      {"{" + kBase + R"(,"yanked":""})", true},
      {"{" + kBase + R"(,"core-metadata":{"sha256":")" + kUpper + R"("}})", true},
      {"{" + kBase + R"(,"core-metadata":true,"dist-info-metadata":{"sha256":")" + kLower + R"("}})", true},
      {"{" + kBase + R"(,"core-metadata":false,"dist-info-metadata":true})", true},
      {"{" + kBase + R"(,"provenance":null})", true},
      {"{" + kBase + R"(,"provenance":"https://x/p"})", true},
      {R"({"url":"u","filename":"f","size":7})", true},
      // Declined: the full reader decides.
      {"{" + kBase + R"(,"yanked":"broken \u00e9"})", false},
      {"{" + kBase + R"(,"yanked":"caf\u00e9")" "\xc3\xa9\"}", false},
      {"{" + kBase + R"(,"requires-python":null})", false},
      {"{" + kBase + R"(,"size":null})", false},
      {"{" + kBase + R"(,"size":1.0})", false},
      {"{" + kBase + R"(,"size":1e3})", false},
      {"{" + kBase + R"(,"size":-1})", false},
      {"{" + kBase + R"(,"size":01})", false},
      {"{" + kBase + R"(,"size":99999999999999999999})", false},
      {"{" + kBase + R"(,"size":"12"})", false},
      {"{" + kBase + R"(,"hashes":{"sha256":"a","sha256":")" + kLower + R"("}})", false},
      {"{" + kBase + R"(,"hashes":{"sha256":1}})", false},
      {"{" + kBase + R"(,"yanked":null})", false},
      {"{" + kBase + R"(,"core-metadata":"yes"})", false},
      {"{" + kBase + R"(,"gpg-sig":"no"})", false},
      {"{" + kBase + R"(,"data-dist-info-metadata":true})", false},
      {"{" + kBase + R"(,"url":"again"})", false},
      {"{" + kBase + R"(,"size":1,})", false},
      {"{" + kBase + "} x", false},
      {"{" + kBase, false},
      {R"({"filename":"only"})", false},
      {"{}", false},
      {"[]", false},
      {"{" + kBase + R"(,"size":tru})", false},
      {"{" + kBase + R"(,"gpg-sig":truex})", false},
  };
  for (const Case& c : cases) {
    const std::optional<IncomingFile> quick = read_plain_file_entry(c.json);
    EXPECT_EQ(quick.has_value(), c.quick) << c.json;
    if (!quick) continue;
    const auto full = read_incoming_file(c.json);
    ASSERT_TRUE(full.has_value()) << c.json << ": " << full.error().display();
    EXPECT_EQ(*quick, *full) << c.json;
    EXPECT_EQ(write_incoming_file(*quick), write_incoming_file(*full)) << c.json;
  }
}

}  // namespace
}  // namespace didiz::pypi
