#include "ecosystem/pypi/store/shadow_candidates_doc.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

TEST(ShadowCandidatesDoc, OperationContent) {
  const auto op = describe_shadow_candidates_operation();
  EXPECT_EQ(op.tags, std::vector<std::string>{"operations"});
  EXPECT_EQ(op.summary, "Virtual repository shadowed candidates");
  ASSERT_TRUE(op.security.has_value());
  ASSERT_EQ(op.security->size(), 2u);
  EXPECT_TRUE((*op.security)[0].contains("writeToken"));
  EXPECT_TRUE((*op.security)[1].contains("administratorPassword"));

  std::vector<std::string> statuses;
  for (const auto& [status, response] : op.responses) {
    statuses.push_back(status);
    const bool bare = status == "401" || status == "403" || status == "404";
    EXPECT_EQ(response.content.empty(), bare) << status;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "400", "401", "403", "404", "500", "503"}));

  ASSERT_EQ(op.parameters.size(), 4u);
  std::vector<std::pair<std::string, bool>> params;
  for (const auto& p : op.parameters) {
    EXPECT_EQ(p.in, "query");
    params.emplace_back(p.name, p.required);
  }
  EXPECT_EQ(params, (std::vector<std::pair<std::string, bool>>{
                        {"repository", true}, {"project", true}, {"cursor", false}, {"limit", false}}));
  EXPECT_EQ(op.parameters[3].schema->minimum, 1);
  EXPECT_EQ(op.parameters[3].schema->maximum, 100);

  const std::string json = driver::api_doc::to_json(op);
  // The cursor example keeps its two unit separators, escaped in JSON.
  EXPECT_NE(json.find(R"("artifact.bin\u001f0\u001fhosted")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("maximum":100,"minimum":1,"type":"integer")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("error":"shadow inspection service unavailable")"), std::string::npos);
  EXPECT_NE(json.find(R"("next_cursor":null)"), std::string::npos);
}

}  // namespace
}  // namespace didiz::pypi
