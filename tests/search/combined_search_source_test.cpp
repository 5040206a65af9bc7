// The combined search document source: members asked in order, answers
// concatenated, the first failure returned unchanged.
#include "search/combined_search_source.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace didiz::search {
namespace {

struct Context {};
using Source = SearchDocumentSource<Context, std::string, std::string>;
using Combined = CombinedSearchDocumentSource<Context, std::string, std::string>;

class FakeSource : public Source {
 public:
  FakeSource(std::vector<std::string> keys, std::vector<std::string> docs, std::optional<std::string> failure = {})
      : keys_(std::move(keys)), docs_(std::move(docs)), failure_(std::move(failure)) {}
  std::expected<Documents, std::string> documents(const Context&) override {
    ++calls;
    if (failure_) return std::unexpected(*failure_);
    return docs_;
  }
  std::expected<ResourceDocuments, std::string> resource_documents(const Context&, std::string_view) override {
    ++calls;
    if (failure_) return std::unexpected(*failure_);
    return ResourceDocuments{keys_, docs_};
  }
  int calls = 0;

 private:
  std::vector<std::string> keys_, docs_;
  std::optional<std::string> failure_;
};

TEST(CombinedSearchDocumentSource, ConcatenatesInOrderAndStopsAtTheFirstFailure) {
  auto a = std::make_shared<FakeSource>(std::vector<std::string>{"K1"}, std::vector<std::string>{"A", "B"});
  auto b = std::make_shared<FakeSource>(std::vector<std::string>{"K2", "K3"}, std::vector<std::string>{"C"});
  Combined combined({a, b});
  EXPECT_EQ(*combined.documents({}), (std::vector<std::string>{"A", "B", "C"}));
  auto resource = *combined.resource_documents({}, "numpy");
  EXPECT_EQ(resource.first, (std::vector<std::string>{"K1", "K2", "K3"}));
  EXPECT_EQ(resource.second, (std::vector<std::string>{"A", "B", "C"}));

  auto failing = std::make_shared<FakeSource>(std::vector<std::string>{}, std::vector<std::string>{},
                                              std::string("index offline"));
  auto after = std::make_shared<FakeSource>(std::vector<std::string>{}, std::vector<std::string>{"Z"});
  Combined broken({a, failing, after});
  EXPECT_EQ(broken.documents({}).error(), "index offline");
  EXPECT_EQ(broken.resource_documents({}, "x").error(), "index offline");
  EXPECT_EQ(after->calls, 0);

  Combined empty({});
  EXPECT_TRUE(empty.documents({})->empty());
  EXPECT_TRUE(empty.resource_documents({}, "x")->first.empty());
}

}  // namespace
}  // namespace didiz::search
