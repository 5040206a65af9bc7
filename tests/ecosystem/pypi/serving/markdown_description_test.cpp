#include "ecosystem/pypi/serving/markdown_description.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

TEST(MarkdownDescription, LinkDestinations) {
  struct Case {
    const char* destination;
    bool allowed;
  };
  const Case cases[] = {
      {"https://a.example/x", true},  {"http://a.example", true},      {"HTTPS://A.example/", true},
      {"mailto:a@b.example", true},   {"#install", true},              {"docs/", true},
      {"../up/x.html", true},         {"/abs/path", true},             {"//cdn.example/x", true},
      {"a@b.example", true},          {"", true},                      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false}, {" javascript:alert(1)", false}, {"data:text/html,hi", false},
      {"file:///etc/passwd", false},  {"ftp://f.example/a", false},    {"vbscript:x", false},
      {"foo:bar", false},             {"http://[::1", false},          {"https://exa%00mple/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_link_destination(c.destination), c.allowed) << c.destination;
}

TEST(MarkdownDescription, RendersWithoutAuthorMarkupOrRefusedTargets) {
  struct Case {
    const char* markdown;
    const char* html;
  };
  const Case cases[] = {
      // Refused links keep their text, without an anchor.
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"[x *y*](data:text/html,hi)", "<p>x <em>y</em></p>\n"},
      {"[x](file:///etc/passwd) and [f](ftp://f.example/a)", "<p>x and f</p>\n"},
      {"[bad](<http://[::1>)", "<p>bad</p>\n"},
      {"[x][r]\n\n[r]: javascript:evil", "<p>x</p>\n"},
      {"<javascript:alert(1)>", "<p>javascript:alert(1)</p>\n"},
      // Allowed ones keep it.
      {"[x](https://a.example/)", "<p><a href=\"https://a.example/\">x</a></p>\n"},
      {"[u](HTTPS://A.example/)", "<p><a href=\"HTTPS://A.example/\">u</a></p>\n"},
      {"[m](mailto:a@b.example)", "<p><a href=\"mailto:a@b.example\">m</a></p>\n"},
      {"[i](#install) [d](docs/) [p](../x)",
       "<p><a href=\"#install\">i</a> <a href=\"docs/\">d</a> <a href=\"../x\">p</a></p>\n"},
      {"<a@b.example>", "<p><a href=\"mailto:a@b.example\">a@b.example</a></p>\n"},
      // Refused images show their alternative text.
      {"![alt *t*](data:image/png;base64,AAAA)", "<p>alt <em>t</em></p>\n"},
      {"![ok](https://i.example/a.png)", "<p><img src=\"https://i.example/a.png\" alt=\"ok\" /></p>\n"},
      {"[![a](data:x)](https://ok.example/)", "<p><a href=\"https://ok.example/\">a</a></p>\n"},
      {"[![a](https://i.example/i.png)](javascript:x)", "<p><img src=\"https://i.example/i.png\" alt=\"a\" /></p>\n"},
      // Raw HTML, inline and block, is shown as escaped text.
      {"a <script>alert(1)</script> b", "<p>a &lt;script&gt;alert(1)&lt;/script&gt; b</p>\n"},
      {"<div onclick=\"x()\">\nhi\n</div>\n", "&lt;div onclick=&quot;x()&quot;&gt;\nhi\n&lt;/div&gt;\n"},
      {"<!-- hidden -->\n\ntext", "&lt;!-- hidden --&gt;\n<p>text</p>\n"},
      // The two extensions, with the same rules inside them.
      {"~~old~~ new", "<p><del>old</del> new</p>\n"},
      {"| a | b |\n|---|---|\n| [x](javascript:y) | <b>z</b> |\n",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>x</td>\n"
       "<td>&lt;b&gt;z&lt;/b&gt;</td>\n</tr>\n</tbody>\n</table>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_markdown_description(c.markdown), c.html) << c.markdown;
}

}  // namespace
}  // namespace didiz::pypi
