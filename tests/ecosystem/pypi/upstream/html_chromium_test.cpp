// The HTML page reader against headless Chromium: a generated page of 2,000
// anchors whose attribute values mix named, legacy, numeric and broken
// character references, under a base element, must give the attribute values
// and resolved URLs that Chromium's DOM reports.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/percent.hpp"
#include "ecosystem/pypi/upstream/html_page.hpp"

namespace didiz::pypi {
namespace {

// Pieces of attribute text; none holds a double quote.
const char* const kPieces[] = {
    // named, with and without ";", and legacy names followed by "=", a letter or a digit
    "&amp;", "&lt;", "&gt;", "&notin;", "&NotEqualTilde;", "&copy;", "&Afr;", "&eacute;", "&copy", "&amp", "&not",
    "&gt", "&AMP", "&eacute", "&gt=", "&notit;", "&copy2", "&ampx", "&not ", "&nbsp", "&times3",
    // numeric
    "&#65;", "&#x41", "&#128;", "&#x81;", "&#x9F", "&#0;", "&#xD800;", "&#x110000;", "&#99999999999;", "&#65x",
    "&#X263a;", "&#1114111;",
    // broken
    "&#;", "&#x;", "&", "& ", "&zzzz;", "&&amp;", "&;", "&#-1;",
    // plain text
    "a", "b-1.0", "\xC3\xA9", " ", "%20", "/", "?q=1", "%zz", "<", ">", "'", "=", "#", "../", "+",
};

std::string generated_page(int anchors) {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> count(0, 6);
  auto text = [&] {
    std::string s;
    for (int n = count(rng); n > 0; --n) s += kPieces[pick(rng)];
    return s;
  };
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><base href=\"https://m.example/files/&amp;x/\">"
      "<title>Links</title></head><body>\n";
  for (int i = 0; i < anchors; ++i) {
    std::string href;
    switch (i % 4) {
      case 0: href = "pkg-" + std::to_string(i) + text() + ".whl"; break;
      case 1: href = "../" + text() + "/f" + std::to_string(i) + ".tar.gz#sha256=" + text(); break;
      case 2: href = "https://h.example/" + text() + "/" + std::to_string(i); break;
      default: href = " " + text() + "?v=" + text(); break;
    }
    page += "<a href=\"" + href + "\" data-requires-python=\"" + text() + "\">" + std::to_string(i) + "</a><br>\n";
  }
  // Reports, per anchor, its two attribute values and its resolved URL, each
  // percent-encoded ("v" before a value, "n" for none) so that the serialised
  // DOM carries them unchanged.
  page += R"(<script>
const enc = v => v === null ? "n" : "v" + encodeURIComponent(v);
const rows = [...document.querySelectorAll("a")].map(a =>
  [enc(a.getAttribute("href")), enc(a.getAttribute("data-requires-python")), enc(a.href)].join(","));
document.body.innerHTML = "";
const pre = document.createElement("pre");
pre.id = "out";
pre.textContent = rows.join("\n");
document.body.appendChild(pre);
</script></body></html>
)";
  return page;
}

std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

// The serialised DOM of `file` after its scripts ran.
std::string dump_dom(const std::string& chromium, const std::filesystem::path& file, const std::filesystem::path& profile) {
  const std::string command = chromium +
                              " --headless --no-sandbox --disable-gpu --disable-background-networking"
                              " --disable-component-update --disable-sync --disable-default-apps --no-first-run"
                              " --disable-domain-reliability --no-pings --user-data-dir=" +
                              profile.string() + " --dump-dom file://" + file.string() + " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::optional<std::string> field(std::string_view f) {
  if (f == "n") return std::nullopt;
  return core::text::percent_decode(f.substr(1));
}

TEST(HtmlPageAgainstChromium, AttributeValuesAndUrlsMatchTheBrowser) {
  const std::string chromium = find_chromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed (scripts/install-deps installs it)";
  const auto dir = std::filesystem::temp_directory_path() / ("didiz-html-chromium-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "profile");
  const std::string page = generated_page(2000);
  {
    std::ofstream(dir / "page.html", std::ios::binary) << page;
  }
  const std::string dom = dump_dom(chromium, dir / "page.html", dir / "profile");
  std::filesystem::remove_all(dir);
  const auto start = dom.find("<pre id=\"out\">");
  const auto end = dom.find("</pre>");
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 500);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(dom.substr(start + 14, end - start - 14));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cols;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) cols.push_back(c);
    rows.push_back(cols);
  }

  const auto page_url = *core::url::Url::parse("file:///page.html");
  const auto base = *core::url::Url::parse("https://m.example/files/&x/");
  std::vector<HtmlElement> anchors;
  for (HtmlElement& e : tokenize_html_elements(page)) {
    if (e.name == "a") anchors.push_back(std::move(e));
  }
  ASSERT_EQ(anchors.size(), 2000u);
  ASSERT_EQ(rows.size(), anchors.size());
  int resolved = 0;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << i;
    const auto href = read_html_attribute(anchors[i], "href");
    EXPECT_EQ(href, field(rows[i][0])) << "anchor " << i;
    EXPECT_EQ(read_html_attribute(anchors[i], "data-requires-python"), field(rows[i][1])) << "anchor " << i;
    if (!href) continue;
    auto ours = base.join(*href);
    if (ours) {
      ++resolved;
      EXPECT_EQ(ours->href(), field(rows[i][2])) << "anchor " << i << " href " << *href;
    } else {
      EXPECT_EQ(*href, field(rows[i][2])) << "anchor " << i << " (unresolvable: the browser keeps the value)";
    }
  }
  EXPECT_GT(resolved, 1900);
  // The page reader resolves against the same base element.
  auto detail = parse_html_project_page("pkg", page, page_url);
  ASSERT_TRUE(detail.has_value());
  EXPECT_GT(detail->files.size(), 1500u);
}

}  // namespace
}  // namespace didiz::pypi
