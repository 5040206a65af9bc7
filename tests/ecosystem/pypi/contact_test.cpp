#include "ecosystem/pypi/contact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

TEST(ContactEmails, AcceptsAndRefusesFieldValues) {
  const std::string label63(63, 'a');
  const std::string domain254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');  // 254 bytes
  struct Case {
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"jane@example.org", true},
      {"Jane Doe <jane@example.org>", true},
      {"\"Doe, Jane\" <jane@example.org>", true},  // the quoted comma does not split
      {"jane@example.org, john@example.org", true},
      {"jane@example.org,", false},
      {"jane@example.org,,john@example.org", false},
      {"", false},
      {"Jane <jane@example.org", true},  // no ">": the rest is the address
      {"  jane@example.org\t", true},
      {"jane", false},
      {"@example.org", false},
      {"jane@", false},
      {std::string(64, 'l') + "@example.org", true},
      {std::string(65, 'l') + "@example.org", false},
      {"a..b@example.org", false},
      {".a@example.org", false},
      {"a.@example.org", false},
      {"\"a b\"@example.org", true},
      {"\"\"@example.org", false},
      {"\"a\\\"b\"@example.org", true},
      {"\"a\\\"@example.org", false},  // the backslash escapes the closing quote
      {"o'brien+tag@example.org", true},
      {"j\xc3\xbcrgen@b\xc3\xbc" "cher.de", true},
      {"jane@localhost", true},
      {"jane@" + domain254, true},
      {"jane@" + domain254 + "c", false},
      {"jane@" + std::string(64, 'a') + ".org", false},
      {"jane@-example.org", false},
      {"jane@example-.org", false},
      {"jane@ex_ample.org", true},
      {"jane@[192.0.2.1]", true},
      {"jane@[]", true},
      {"jane@[a\\b]", false},
      {"jane@exa mple.org", false},
      {"a@b@example.org", false},  // the local part "a@b" holds an at sign
  };
  for (const auto& c : cases) {
    const auto reason = validate_contact_emails(c.value);
    EXPECT_EQ(!reason.has_value(), c.valid) << c.value;
    if (reason) {
      EXPECT_EQ(*reason, "is not a valid email address");
    }
  }
}

}  // namespace
}  // namespace didiz::pypi
