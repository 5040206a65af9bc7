#include "ecosystem/pypi/request_class.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

using driver::rate_limit::RateLimitClass;

TEST(PypiRequestClass, PathsTable) {
  struct Case {
    std::string_view path;
    RateLimitClass expected;
  } cases[] = {
      {"team/files/demo-1.0-py3-none-any.whl", RateLimitClass::kArtifact},
      {"team/files/demo-1.0-py3-none-any.whl.metadata", RateLimitClass::kMetadata},
      {"team/files/demo-1.0.tar.gz.provenance", RateLimitClass::kMetadata},
      {"team/inspect/demo-1.0.tar.gz", RateLimitClass::kArtifact},
      {"team/simple/demo/", RateLimitClass::kListing},
      {"team/demo/json", RateLimitClass::kListing},
      {"files/demo.whl", RateLimitClass::kListing},
      {"//team/files/x.metadata", RateLimitClass::kMetadata},
      {"team/simple/demo.metadata", RateLimitClass::kListing},
      {"team/FILES/demo.whl", RateLimitClass::kListing},
      {"", RateLimitClass::kListing},
      {"///", RateLimitClass::kListing},
  };
  for (const auto& c : cases) EXPECT_EQ(pypi_request_class(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace didiz::pypi
