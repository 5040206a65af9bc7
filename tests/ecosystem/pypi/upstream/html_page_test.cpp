#include "ecosystem/pypi/upstream/html_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ecosystem/pypi/simple/render_html.hpp"

namespace didiz::pypi {
namespace {

core::url::Url url(std::string_view text) {
  auto u = core::url::Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

IncomingDetail parse_ok(std::string_view page, std::string_view page_url = "https://h/simple/pkg/") {
  auto detail = parse_html_project_page("pkg", page, url(page_url));
  EXPECT_TRUE(detail.has_value()) << (detail ? "" : detail.error().message());
  return detail ? *detail : IncomingDetail{};
}

// The single file of a page made of one anchor.
IncomingFile anchor(std::string_view attributes) {
  const IncomingDetail d = parse_ok("<a " + std::string(attributes) + ">x</a>");
  EXPECT_EQ(d.files.size(), 1u) << attributes;
  return d.files.empty() ? IncomingFile{} : d.files.front();
}

TEST(HtmlAttributeValue, ReferenceTable) {
  struct Case {
    const char* raw;
    const char* decoded;
  };
  const Case cases[] = {
      {"&gt;=3.8", ">=3.8"},
      {"&gt=3.8", "&gt=3.8"},
      {"&notin;", "\u2209"},
      {"&notit;", "&notit;"},
      {"&not;", "\u00AC"},
      {"&not x", "\u00AC x"},
      {"&not", "\u00AC"},
      {"&amp;", "&"},
      {"&&amp;", "&&"},
      {"&#128;", "\u20AC"},
      {"&#x9F;", "\u0178"},
      {"&#x81;", "\u0081"},
      {"&#0;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#x110000;", "\uFFFD"},
      {"&#99999999999;", "\uFFFD"},
      {"&#65x", "Ax"},
      {"&#X41;", "A"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"a&", "a&"},
      {"& b", "& b"},
      {"&zzzz;", "&zzzz;"},
      {"&NotEqualTilde;", "\u2242\u0338"},
      {"&copy2", "&copy2"},
      {"&copy-", "\u00A9-"},
      {"&AMP;&AMP", "&&"},
      {"no references", "no references"},
      {"bad \xFF byte", "bad \uFFFD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_html_attribute_value(c.raw), c.decoded) << c.raw;
}

TEST(HtmlTokenizer, ElementsAndAttributes) {
  const auto elements = tokenize_html_elements(
      "<!DOCTYPE html><!-- <a href=x> --><p class=one data-bare DATA-x='q\"' y = \"v\" y=dup>"
      "<script>if (a<b) { '<a href=s>' }</script><a href=z/>t</a><title><a href=t></title><!--><br>");
  ASSERT_EQ(elements.size(), 5u);
  EXPECT_EQ(elements[0].name, "p");
  ASSERT_EQ(elements[0].attributes.size(), 4u);
  EXPECT_EQ(elements[0].attributes[0].value, "one");
  EXPECT_EQ(elements[0].attributes[1].value, std::nullopt);
  EXPECT_EQ(elements[0].attributes[2].name, "DATA-x");
  EXPECT_EQ(elements[0].attributes[2].value, "q\"");
  EXPECT_EQ(elements[0].attributes[3].value, "v");
  EXPECT_EQ(elements[1].name, "script");
  EXPECT_EQ(elements[2].name, "a");
  EXPECT_EQ(elements[2].attributes[0].value, "z/");
  EXPECT_EQ(elements[3].name, "title");
  EXPECT_EQ(elements[4].name, "br");
}

TEST(HtmlProjectPage, FragmentHashesAndFileNames) {
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  IncomingFile f = anchor("href=\"pkg-1.0.tar.gz#md5=00ff&sha1=&x=1&sha256&sha256=" + upper + "\"");
  EXPECT_EQ(f.url, "https://h/simple/pkg/pkg-1.0.tar.gz");
  EXPECT_EQ(f.filename, "pkg-1.0.tar.gz");
  EXPECT_EQ(f.hashes, (DigestMap{{"md5", "00ff"}, {"sha256", lower}}));
  EXPECT_EQ(anchor("href=\"a.whl#sha256=aaa&sha256=bbb&SHA256=" + lower + "\"").hashes, DigestMap{});
  EXPECT_EQ(anchor("href=\"a.whl#md5=1&amp;sha1=2\"").hashes, (DigestMap{{"md5", "1"}, {"sha1", "2"}}));
  EXPECT_EQ(anchor("href=\"https://h/simple/pkg/\"").filename, "pkg");
  EXPECT_EQ(anchor("href=\"pkg%201.0.tar.gz\"").filename, "pkg 1.0.tar.gz");
  EXPECT_EQ(anchor("href=\"p%zz%4\"").filename, "p%zz%4");
  EXPECT_EQ(anchor("href=\" \n./a\t.whl \"").url, "https://h/simple/pkg/a.whl");

  const IncomingDetail skipped = parse_ok(
      "<a href=\"https://h/\">root</a><a href=\"\">empty</a><a href>bare</a><a>none</a>"
      "<a href=\"http://[::zz]/x\">bad</a><a href=\"a.whl\">1</a><a href=\"a.whl\">2</a>");
  ASSERT_EQ(skipped.files.size(), 2u);
  EXPECT_EQ(skipped.files[0], skipped.files[1]);
}

TEST(HtmlProjectPage, BaseElement) {
  EXPECT_EQ(parse_ok("<base href=\"https://m/files/\"><a href=\"a.whl\">a</a>").files.at(0).url,
            "https://m/files/a.whl");
  EXPECT_EQ(parse_ok("<a href=\"b.whl\">b</a><base href=\"https://m/files/\"><a href=\"a.whl\">a</a>").files.at(1).url,
            "https://h/simple/pkg/a.whl");
  EXPECT_EQ(parse_ok("<link rel=x><base href=\"https://m/files/\"><a href=\"a.whl\">a</a>").files.at(0).url,
            "https://h/simple/pkg/a.whl");
  EXPECT_EQ(parse_ok("<base target=_top><base href=\"https://m/\"><a href=\"a.whl\">a</a>").files.at(0).url,
            "https://h/simple/pkg/a.whl");
  EXPECT_EQ(parse_ok("<base href=\"../other/\"><a href=\"a.whl\">a</a>").files.at(0).url,
            "https://h/simple/other/a.whl");
}

TEST(HtmlProjectPage, DataAttributes) {
  const std::string sha(64, 'b');
  EXPECT_EQ(anchor("href=a.whl DATA-YANKED").yanked, YankState::yanked());
  EXPECT_EQ(anchor("href=a.whl data-yanked=\"\"").yanked, YankState::yanked());
  EXPECT_EQ(anchor("href=a.whl data-yanked=broken").yanked, YankState::with_reason("broken"));
  EXPECT_EQ(anchor("href=a.whl").yanked, YankState::not_yanked());
  EXPECT_EQ(anchor("href=a.whl data-gpg-sig=TRUE").gpg_sig, true);
  EXPECT_EQ(anchor("href=a.whl data-gpg-sig").gpg_sig, true);
  EXPECT_EQ(anchor("href=a.whl data-gpg-sig=False").gpg_sig, false);
  EXPECT_EQ(anchor("href=a.whl data-gpg-sig=no").gpg_sig, std::nullopt);
  EXPECT_EQ(anchor("href=a.whl data-core-metadata=False").core_metadata, MetadataMarker::available());
  EXPECT_EQ(anchor("href=a.whl data-core-metadata=false").core_metadata, MetadataMarker::not_available());
  EXPECT_EQ(anchor("href=a.whl data-core-metadata").core_metadata, MetadataMarker::available());
  EXPECT_EQ(anchor("href=a.whl data-dist-info-metadata=\"sha256=" + sha + "\"").dist_info_metadata,
            MetadataMarker::with_hashes({{"sha256", sha}}));
  EXPECT_EQ(anchor("href=a.whl data-core-metadata=\"sha256=zz\"").core_metadata, MetadataMarker::with_hashes({}));
  EXPECT_EQ(anchor("href=a.whl data-core-metadata=\"md5=zz\"").core_metadata,
            MetadataMarker::with_hashes({{"md5", "zz"}}));
  struct SizeCase {
    const char* value;
    std::optional<std::uint64_t> size;
  };
  const SizeCase sizes[] = {{"+42", 42}, {" 42", std::nullopt}, {"-1", std::nullopt},
                            {"18446744073709551616", std::nullopt}, {"18446744073709551615", UINT64_MAX}};
  for (const SizeCase& c : sizes) {
    EXPECT_EQ(anchor(std::string("href=a.whl data-size=\"") + c.value + "\"").size, c.size) << c.value;
  }
  EXPECT_EQ(anchor("href=a.whl data-requires-python=\"&gt;=3.8\"").requires_python, ">=3.8");
  EXPECT_EQ(anchor("href=a.whl data-requires-python=\"\"").requires_python, "");
  EXPECT_EQ(anchor("href=a.whl data-upload-time=\"2026-01-01T00:00:00Z\"").upload_time, "2026-01-01T00:00:00Z");
  EXPECT_EQ(anchor("href=a.whl data-provenance=\"http://127.0.0.1:8080/p\"").provenance,
            ProvenanceLink::of("http://127.0.0.1:8080/p"));
  EXPECT_EQ(anchor("href=a.whl data-provenance=\"http://files.example/p\"").provenance, ProvenanceLink::absent());
  EXPECT_EQ(anchor("href=a.whl data-provenance=\"https://u:p@files.example/p\"").provenance, ProvenanceLink::absent());
}

TEST(HtmlProjectPage, PageMetaTags) {
  const IncomingDetail d = parse_ok(
      "<meta name=\"pypi:repository-version\" content=\"1.1\"><meta name=\"pypi:project-status\" content=\"archived\">"
      "<meta name=\"pypi:project-status-reason\" content=\"old &amp; done\"><meta name=other content=x>");
  EXPECT_EQ(d.name, "pkg");
  EXPECT_EQ(d.meta, (PageMeta{"1.0", "archived", "old & done"}));
  EXPECT_TRUE(d.versions.empty());
  EXPECT_EQ(parse_ok("<meta name=\"pypi:project-status\" content=\"archived\"><meta name=\"pypi:project-status\">")
                .meta.project_status,
            std::nullopt);
  struct Case {
    const char* tag;
    SimpleParseError::Kind kind;
  };
  const Case failures[] = {
      {"<meta name=\"pypi:repository-version\" content=\"2.0\">", SimpleParseError::Kind::UnsupportedApiVersion},
      {"<meta name=\"pypi:repository-version\" content=\"1\">", SimpleParseError::Kind::InvalidApiVersion},
      {"<meta name=\"pypi:project-status\" content=\"Archived\">", SimpleParseError::Kind::InvalidProjectStatus},
  };
  for (const Case& c : failures) {
    auto r = parse_html_project_page("pkg", std::string(c.tag) + "<a href=a.whl>a</a>", url("https://h/simple/pkg/"));
    ASSERT_FALSE(r.has_value()) << c.tag;
    EXPECT_EQ(r.error().kind, c.kind) << c.tag;
  }
}

// Every page our writer produces reads back to the files it was written from.
TEST(HtmlProjectPage, ReadsBackRenderedPages) {
  const std::string sha(64, 'c');
  IncomingDetail d;
  d.name = "pkg";
  d.meta = PageMeta{"1.0", "deprecated", "use \"other\" & <new>"};
  IncomingFile a;
  a.filename = "pkg-1.0.tar.gz";
  a.url = "https://files.example/pkg-1.0.tar.gz";
  a.hashes = {{"sha256", sha}};
  a.requires_python = ">=3.8,<4 & \"quoted\"";
  a.gpg_sig = false;
  a.yanked = YankState::with_reason("bad & <broken>");
  a.core_metadata = MetadataMarker::with_hashes({{"sha256", sha}});
  a.dist_info_metadata = a.core_metadata;
  a.provenance = ProvenanceLink::of("https://files.example/p?a=1&b=2");
  IncomingFile b;
  b.filename = "pkg-1.1-py3-none-any.whl";
  b.url = "https://files.example/pkg-1.1-py3-none-any.whl";
  b.hashes = {{"md5", "0f"}};
  b.yanked = YankState::yanked();
  b.gpg_sig = true;
  b.core_metadata = MetadataMarker::available();
  b.dist_info_metadata = MetadataMarker::available();
  IncomingFile c;
  c.filename = "pkg-2.0.zip";
  c.url = "https://files.example/pkg-2.0.zip";
  d.files = {a, b, c};
  const IncomingDetail back = parse_ok(render_simple_detail_html(d), "https://h/simple/pkg/");
  EXPECT_EQ(back, d);
}

TEST(HtmlProjectPage, PercentDecodeLossy) {
  EXPECT_EQ(percent_decode_lossy("a%20b+c%"), "a b+c%");
  EXPECT_EQ(percent_decode_lossy("%FF%C3%A9"), "\uFFFD\u00E9");
}

}  // namespace
}  // namespace didiz::pypi
