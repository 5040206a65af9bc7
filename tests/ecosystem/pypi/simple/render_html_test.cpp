#include "ecosystem/pypi/simple/render_html.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace didiz::pypi {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(DIDIZ_SOURCE_DIR) + "/tests/ecosystem/pypi/simple/golden/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

IncomingFile file_named(std::string name, std::string url) {
  IncomingFile f;
  f.filename = std::move(name);
  f.url = std::move(url);
  return f;
}

// The file line of a one-file page, without indentation and line feed.
std::string link_of(const IncomingFile& f) {
  IncomingDetail d;
  d.name = "p";
  d.files.push_back(f);
  const std::string page = render_simple_detail_html(d);
  const auto start = page.find("    <a ");
  const auto end = page.find('\n', start);
  return page.substr(start + 4, end - start - 4);
}

TEST(SimpleDocuments, ProjectPageMatchesGolden) {
  IncomingDetail d;
  d.name = "Demo & \"Co\" <x>";
  d.meta.api_version = "1.4";
  d.meta.project_status = "deprecated";
  d.meta.project_status_reason = "use \"b\" & 'c' <now>";
  d.versions = {"1.0", "1.1"};

  IncomingFile a = file_named("demo-1.0.tar.gz", "https://files.example/demo-1.0.tar.gz?a=1&b=2");
  a.hashes = {{"md5", "00"}, {"sha256", kShaA}};
  a.requires_python = ">=3.8";
  a.gpg_sig = false;
  a.yanked = YankState::yanked();
  a.core_metadata = MetadataMarker::with_hashes({{"sha256", kShaB}});
  IncomingFile b = file_named("demo-1.1-py3-none-any.whl", "/files/demo-1.1-py3-none-any.whl");
  b.hashes = {{"md5", "ff"}, {"blake2b_256", "0f0f"}};
  b.gpg_sig = true;
  b.yanked = YankState::with_reason("broken \"build\"");
  b.provenance = ProvenanceLink::of("https://files.example/p?x=1&y=2");
  b.core_metadata = MetadataMarker::with_hashes({{"md5", "1"}});
  IncomingFile c = file_named("odd<name>\"q\".zip", "/files/odd<name>.zip");
  c.provenance = ProvenanceLink::null();
  d.files = {a, b, c};

  EXPECT_EQ(render_simple_detail_html(d), golden("project_page.html"));
}

TEST(SimpleDocuments, RootListingsMatchGolden) {
  EXPECT_EQ(render_simple_root_html({"Flask_Extra", "with space", "a&b/c\xC3\xA9", "plain"}, PageMeta{}),
            golden("root_listing.html"));
  EXPECT_EQ(render_simple_root_json({"A", "b", "q\"uote"}, "1.0"), golden("root_listing.json"));
}

TEST(SimpleDocuments, FileLinkCases) {
  struct Case {
    const char* what;
    IncomingFile file;
    std::string expected;
  };
  IncomingFile only_dist_info = file_named("x.whl", "u");
  only_dist_info.dist_info_metadata = MetadataMarker::with_hashes({{"sha256", kShaA}});
  IncomingFile core_false = file_named("x.whl", "u");
  core_false.dist_info_metadata = MetadataMarker::not_available();
  IncomingFile core_over_dist = file_named("x.whl", "u");
  core_over_dist.core_metadata = MetadataMarker::available();
  core_over_dist.dist_info_metadata = MetadataMarker::with_hashes({{"sha256", kShaA}});
  IncomingFile md5_blake = file_named("x.whl", "u");
  md5_blake.hashes = {{"md5", "m"}, {"blake2b_256", "b"}};
  IncomingFile amp = file_named("x.whl", "https://h/x.whl?a&b");
  const Case cases[] = {
      {"no hashes, no fragment", file_named("x.whl", "u"), "<a href=\"u\">x.whl</a><br />"},
      {"first hash by name without sha256", md5_blake, "<a href=\"u#blake2b_256=b\">x.whl</a><br />"},
      {"dist-info sha256 alone writes both", only_dist_info,
       ("<a href=\"u\" data-core-metadata=\"sha256=" + kShaA + "\" data-dist-info-metadata=\"sha256=" + kShaA +
        "\">x.whl</a><br />")},
      {"false metadata writes nothing", core_false, "<a href=\"u\">x.whl</a><br />"},
      {"core-metadata wins over dist-info", core_over_dist,
       "<a href=\"u\" data-core-metadata=\"true\" data-dist-info-metadata=\"true\">x.whl</a><br />"},
      {"ampersand in url", amp, "<a href=\"https://h/x.whl?a&amp;b\">x.whl</a><br />"},
  };
  for (const Case& c : cases) EXPECT_EQ(link_of(c.file), c.expected) << c.what;
}

TEST(SimpleDocuments, HeadWithoutStatusHasNoStatusMetas) {
  std::string out;
  render_simple_html_head(out, "t", PageMeta{});
  EXPECT_EQ(out.find("pypi:project-status"), std::string::npos);
  EXPECT_NE(out.find("<meta name=\"pypi:repository-version\" content=\"1.0\">\n"), std::string::npos);
}

TEST(SimpleDocuments, Escapers) {
  std::string attr;
  html_escape_into(attr, "a&b<c>d\"e'f", HtmlEscapeMode::Attribute);
  EXPECT_EQ(attr, "a&amp;b&lt;c&gt;d&quot;e'f");
  std::string text;
  html_escape_into(text, "a&b<c>d\"e'f", HtmlEscapeMode::Text);
  EXPECT_EQ(text, "a&amp;b&lt;c&gt;d\"e'f");
  EXPECT_EQ(html_escape_all("&lt;'\"<>"), "&amp;lt;&#39;&quot;&lt;&gt;");
  EXPECT_EQ(html_escape_all(""), "");
}

}  // namespace
}  // namespace didiz::pypi
