#include "ecosystem/pypi/serving/browse_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

TEST(BrowsePage, SectionsAreWrittenKindFirstWithTheirOmissions) {
  struct Case {
    BrowseSection section;
    const char* json;
  };
  const Case cases[] = {
      {MarkupSection{"Description", "<p>hi</p>", std::nullopt},
       R"({"kind":"markup","heading":"Description","html":"<p>hi</p>"})"},
      {MarkupSection{"D", "", "plain \"text\"\n"}, R"({"kind":"markup","heading":"D","html":"","notice":"plain \"text\"\n"})"},
      {PropertiesSection{"File", {{"Size", "12 B", std::nullopt}, {"sha256", "ab", "/x?y=1"}}},
       R"({"kind":"properties","heading":"File","entries":[{"label":"Size","value":"12 B"},)"
       R"({"label":"sha256","value":"ab","href":"/x?y=1"}]})"},
      {PropertiesSection{"Empty", {}}, R"({"kind":"properties","heading":"Empty","entries":[]})"},
      {LinksSection{"Files", {{"a.whl", "/browse?index=i&file=a.whl"}}, "No files"},
       R"({"kind":"links","heading":"Files","entries":[{"label":"a.whl","href":"/browse?index=i&file=a.whl"}],)"
       R"("empty":"No files"})"},
      {LinksSection{"Files", {}, "No files"}, R"({"kind":"links","heading":"Files","entries":[],"empty":"No files"})"},
      {TableSection{"Members",
                    {"Path", "Size"},
                    {BrowseRow{{{"pkg/a.py", "/b", true}, {"3", std::nullopt, false}}, {}, {}},
                     BrowseRow{{}, {{"yanked", "warn", "old"}}, {{"Delete", UiActionMethod::kDelete, "/api/x", true}}},
                     BrowseRow{}},
                    "Empty archive"},
       R"({"kind":"table","heading":"Members","columns":["Path","Size"],"rows":[)"
       R"({"cells":[{"text":"pkg/a.py","href":"/b","code":true},{"text":"3","code":false}]},)"
       R"({"badges":[{"label":"yanked","class":"warn","hint":"old"}],)"
       R"("actions":[{"label":"Delete","method":"delete","endpoint":"/api/x","destructive":true}]},{}],)"
       R"("empty":"Empty archive"})"},
      {ContentSection{"a.py", "x\ty\u0001", 100, 0, BrowseLink{"more", "/b?offset=4"}},
       R"({"kind":"content","heading":"a.py","text":"x\ty\u0001","size":100,"offset":0,)"
       R"("next":{"label":"more","href":"/b?offset=4"}})"},
      {ContentSection{"a.py", "", std::nullopt, 18446744073709551615ull, std::nullopt},
       R"({"kind":"content","heading":"a.py","text":"","offset":18446744073709551615})"},
  };
  for (const Case& c : cases) EXPECT_EQ(browse_section_json(c.section), c.json);
}

TEST(BrowsePage, PageLeavesOutWhatIsAbsentOrEmpty) {
  BrowsePage only_title;
  only_title.title = "demo";
  EXPECT_EQ(browse_page_json(only_title), R"({"title":"demo"})");

  BrowsePage full;
  full.breadcrumbs = {{"team", "/browse?index=team"}};
  full.title = "demo";
  full.subtitle = "1.0";
  full.summary = "A demo";
  full.command = "pip install demo";
  full.badges = {{"quarantined", "danger", std::nullopt}};
  full.sections = {LinksSection{"Files", {}, "None"}};
  full.actions = {{"Promote", UiActionMethod::kPut, "/api/p", false}, {"Send", UiActionMethod::kPost, "/api/s", false}};
  EXPECT_EQ(browse_page_json(full),
            R"({"breadcrumbs":[{"label":"team","href":"/browse?index=team"}],"title":"demo","subtitle":"1.0",)"
            R"("summary":"A demo","command":"pip install demo","badges":[{"label":"quarantined","class":"danger"}],)"
            R"("sections":[{"kind":"links","heading":"Files","entries":[],"empty":"None"}],)"
            R"("actions":[{"label":"Promote","method":"put","endpoint":"/api/p","destructive":false},)"
            R"({"label":"Send","method":"post","endpoint":"/api/s","destructive":false}]})");
}

}  // namespace
}  // namespace didiz::pypi
