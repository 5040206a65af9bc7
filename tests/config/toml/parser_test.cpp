#include "config/toml/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/toml/render_error.hpp"
#include "config/toml/tree_dump.hpp"

namespace didiz::config::toml {
namespace {

using test_support::dump;

struct ValidCase {
  const char* text;
  const char* tree;
};

TEST(TomlParser, ReadsDocumentsIntoSortedTrees) {
  const ValidCase cases[] = {
      {"", "{}"},
      {"# only a comment\n\n   \n", "{}"},
      {"b = 1\na = 2\n", "{a=2,b=1}"},
      {"a.b.c = 1\na.d = 2", "{a={b={c=1},d=2}}"},
      {"a . b = 1", "{a={b=1}}"},
      {"[x]\ny = 1\n[x.z]\nw = 2", "{x={y=1,z={w=2}}}"},
      // A header may define a table that an earlier header only implied.
      {"[a.b]\n[a]\nc = 1", "{a={b={},c=1}}"},
      {"[[p]]\nn = 1\n[[p]]\nn = 2\n[p.q]\nr = 3", "{p=[{n=1},{n=2,q={r=3}}]}"},
      {"[fruit]\napple.color = \"red\"\n[fruit.apple.texture]\nsmooth = true",
       "{fruit={apple={color=\"red\",texture={smooth=true}}}}"},
      {"\"a.b\" = 1\n'c d' = 2\n\"\" = 3", "{=3,a.b=1,c d=2}"},
      {"a = \"\\x41\\xe9\\e\\t\\u00e9\\U0001F600\"", "{a=\"A\xc3\xa9\\x1b\\x09\xc3\xa9\xf0\x9f\x98\x80\"}"},
      {"a = 'C:\\path\\x'", "{a=\"C:\\\\path\\\\x\"}"},
      {"a = \"\"\"\nline1\nline2\"\"\"", "{a=\"line1\\x0aline2\"}"},
      {"a = \"\"\"one \\\n     two\"\"\"", "{a=\"one two\"}"},
      {"a = \"\"\"x\"\"\"\"\"", "{a=\"x\\\"\\\"\"}"},
      {"a = '''\nraw \\n'''", "{a=\"raw \\\\n\"}"},
      {"a = +17\nb = -0\nc = 1_000\nd = 0xDEAD_beef\ne = 0o755\nf = 0b1101",
       "{a=17,b=0,c=1000,d=3735928559,e=493,f=13}"},
      {"a = 18446744073709551615\nb = 170141183460469231731687303715884105727\n"
       "c = -170141183460469231731687303715884105728\nd = 340282366920938463463374607431768211455",
       "{a=18446744073709551615,b=170141183460469231731687303715884105727,"
       "c=-170141183460469231731687303715884105728,d=340282366920938463463374607431768211455}"},
      {"a = 3.14\nb = -1e3\nc = 1_000.5\nd = inf\ne = -inf\nf = 1e-400\ng = 0.0",
       "{a=f:3.14,b=f:-1000,c=f:1000.5,d=f:inf,e=f:-inf,f=f:0,g=f:0}"},
      {"t = true\nf = false", "{f=false,t=true}"},
      {"a = 1979-05-27T07:32:00Z\nb = 1979-05-27 07:32:00.999999-07:00\nc = 1979-05-27T07:32\n"
       "d = 1979-05-27\ne = 07:32:00.5\nf = 07:32\ng = 2024-02-29t23:59:60+05:30",
       "{a=dt:1979-05-27T07:32:00Z,b=dt:1979-05-27T07:32:00.999999000-07:00,"
       "c=dt:1979-05-27T07:32:00,d=dt:1979-05-27,e=dt:07:32:00.500000000,f=dt:07:32:00,"
       "g=dt:2024-02-29T23:59:60+05:30}"},
      {"a = [ 1, 2, ]\nb = [\n  \"x\", # note\n  [1, \"y\"],\n]\nc = []",
       "{a=[1,2],b=[\"x\",[1,\"y\"]],c=[]}"},
      {"a = { x = 1, y.z = 2, y.w = 3 }\nb = {\n  p = 1, # note\n  q = 2,\n}\nc = {}",
       "{a={x=1,y={w=3,z=2}},b={p=1,q=2},c={}}"},
      {"a = 1\r\nb = \"x\"\r\n# c\r\n", "{a=1,b=\"x\"}"},
      {"a = [{ x = 1 }, { x = 2 }]", "{a=[{x=1},{x=2}]}"},
      {"\xEF\xBB\xBFport = 1", "{port=1}"},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text << "\n" << doc.error().message;
    EXPECT_EQ(dump(*doc), c.tree) << c.text;
  }
}

TEST(TomlParser, KeepsByteRangesOfKeysAndValues) {
  const std::string text = "[log]\nlevel = \"debug\"\nindex = [ { name = 'x' } ]\n";
  auto doc = parse_document(text);
  ASSERT_TRUE(doc.has_value());
  auto slice = [&](core::codec::ByteRange r) { return text.substr(r.begin, r.end - r.begin); };
  const auto* log = doc->as_table().find("log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(slice(log->key_span), "log");
  EXPECT_EQ(log->value.as_table().style, core::codec::TomlTableStyle::kHeader);
  const auto* level = log->value.as_table().find("level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(slice(level->key_span), "level");
  EXPECT_EQ(slice(level->value.span()), "\"debug\"");
  const auto* index = log->value.as_table().find("index");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(slice(index->value.span()), "[ { name = 'x' } ]");
  const auto& element = index->value.as_array().items.at(0);
  EXPECT_EQ(slice(element.span()), "{ name = 'x' }");
  EXPECT_EQ(element.as_table().style, core::codec::TomlTableStyle::kInline);
  EXPECT_EQ(slice(element.as_table().find("name")->value.span()), "'x'");
}

struct InvalidCase {
  const char* text;
  const char* message;
  std::size_t line;
  std::size_t column;
};

TEST(TomlParser, RefusesFaultsWithMessageAndPosition) {
  const InvalidCase cases[] = {
      {"a = 1\na = 2", "duplicate key", 2, 1},
      {"[a]\n[a]", "duplicate key", 2, 2},
      {"a.b = 1\n[a]", "duplicate key", 2, 2},
      {"[fruit]\napple.color = \"red\"\n[fruit.apple]", "duplicate key", 3, 8},
      {"[a.b.c]\nz = 9\n[a]\nb.c.t = 1", "duplicate key", 4, 1},
      {"a = {x = 1}\n[a.y]", "duplicate key", 2, 2},
      {"a = {x = 1}\na.y = 2", "duplicate key", 2, 1},
      {"a = { b = { c = 1 }, b.d = 2 }", "duplicate key", 1, 22},
      {"a = [1]\n[[a]]", "duplicate key", 2, 3},
      {"[[a]]\n[a]", "duplicate key", 2, 2},
      {"a = \"x", "invalid basic string, expected `\"`", 1, 5},
      {"a = 'x\nb = 1", "invalid literal string, expected `'`", 1, 5},
      {"a = \"\\q\"", "invalid escape sequence, expected `b`, `e`, `f`, `n`, `r`, `t`, `x`, `u`, `U`, `\\`, `\"`", 1, 6},
      {"a = \"\\uD800\"", "invalid unicode escape, not a Unicode scalar value", 1, 6},
      {"a = \"x\x01\"", "control characters are not allowed in strings", 1, 7},
      {"a = 1 # x\x7f", "control characters are not allowed in comments", 1, 10},
      {"a = 01", "invalid integer", 1, 5},
      {"a = 1__0", "invalid integer", 1, 5},
      {"a = 0x", "invalid integer", 1, 5},
      {"a = 340282366920938463463374607431768211456", "integer number overflowed", 1, 5},
      {"a = -170141183460469231731687303715884105729", "integer number overflowed", 1, 5},
      {"a = 1e400", "floating-point number overflowed", 1, 5},
      {"a = 1.", "invalid floating-point number", 1, 5},
      {"a = 1979-13-01", "invalid date-time", 1, 5},
      {"a = 2023-02-29", "invalid date-time", 1, 5},
      {"a = 24:00:00", "invalid date-time", 1, 5},
      {"a = 1 b = 2", "expected newline, `#`", 1, 7},
      {"a", "expected `.`, `=`", 1, 2},
      {"a = ", "expected a value", 1, 5},
      {"a = [1 2]", "expected `,`, `]`", 1, 8},
      {"a = [1,,]", "invalid string, expected `\"`, `'`", 1, 8},
      {"a = { x = 1, , }", "expected key", 1, 14},
      {"a = tru", "invalid string, expected `\"`, `'`", 1, 5},
      {"a = 1\rb = 2", "a carriage return must be followed by a line feed", 1, 6},
      {"a = \"\xff\"", "invalid UTF-8", 1, 6},
      {"[a", "expected `.`, `]`", 1, 3},
      {"= 1", "invalid key", 1, 1},
      {"a = \"\"\"x\"\"\"\"\"\"", "invalid multi-line string, too many quotes", 1, 9},
  };
  // Nesting beyond what any configuration needs is refused, not recursed into.
  const std::string deep_array = "a = " + std::string(129, '[') + std::string(129, ']');
  std::string deep_key = "a";
  for (int i = 0; i < 128; ++i) deep_key += ".k";  // 129 parts
  deep_key += " = 1";
  const std::string deep_inline = "a = " + [] {
    std::string t;
    for (int i = 0; i < 129; ++i) t += "{b=";
    t += "1";
    for (int i = 0; i < 129; ++i) t += "}";
    return t;
  }();
  const InvalidCase deep[] = {
      {deep_array.c_str(), "arrays and inline tables nest too deeply", 1, 133},
      {deep_key.c_str(), "keys nest too deeply", 1, 257},
      {deep_inline.c_str(), "arrays and inline tables nest too deeply", 1, 4 + 128 * 3 + 1},
  };
  std::vector<InvalidCase> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(deep), std::end(deep));
  for (const auto& c : all) {
    auto doc = parse_document(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().message, c.message) << c.text;
    ASSERT_TRUE(doc.error().span.has_value()) << c.text;
    const LineColumn lc = line_column(c.text, doc.error().span->begin);
    EXPECT_EQ(lc.line, c.line) << c.text;
    EXPECT_EQ(lc.column, c.column) << c.text;
  }
}

TEST(TomlErrorRendering, ShowsTheLineAndCaretsOrTheKeyPath) {
  const std::string text = "a = 1\nport = \"x\"\n";
  EXPECT_EQ(render_error(text, core::codec::ByteRange{13, 16}, "bad port", {"port"}),
            "TOML parse error at line 2, column 8\n"
            "  |\n"
            "2 | port = \"x\"\n"
            "  |        ^^^\n"
            "bad port\n");
  // Columns count characters, not bytes.
  const std::string wide = "k = \"\xc3\xa9\" # x\nz = 9\n";
  EXPECT_EQ(render_error(wide, core::codec::ByteRange{9, 10}, "m", {}),
            "TOML parse error at line 1, column 9\n"
            "  |\n"
            "1 | k = \"\xc3\xa9\" # x\n"
            "  |         ^\n"
            "m\n");
  EXPECT_EQ(render_error(text, std::nullopt, "missing field `name`", {"index", "0"}),
            "missing field `name`\nin `index.0`\n");
}

TEST(TomlErrorRendering, ControlCharactersAreShownNotObeyed) {
  // A comment may hold ESC (clear screen) and a string value may hold any
  // control through escapes: the excerpt, the message and the key path show
  // them escaped, and the carets stay under the fault.
  const std::string text = "# \x1b[2J\nhost = 7 # \x1b]0;t\x07\n";
  const std::string out = render_error(text, core::codec::ByteRange{14, 15}, "bad \x1b[2J\xc2\x9b\xff", {"h\x1bst"});
  EXPECT_EQ(out,
            "TOML parse error at line 2, column 8\n"
            "  |\n"
            "2 | host = 7 # \\u{1b}]0;t\\u{7}\n"
            "  |        ^\n"
            "bad \\u{1b}[2J\\u{9b}\\xff\n");
  EXPECT_EQ(render_error(text, std::nullopt, "m\x1b", {"a\x1b", "b"}), "m\\u{1b}\nin `a\\u{1b}.b`\n");
  const std::string before_fault = "k = \"\x01\x02\" x\n";
  EXPECT_EQ(render_error(before_fault, core::codec::ByteRange{9, 10}, "m", {}),
            "TOML parse error at line 1, column 10\n"
            "  |\n"
            "1 | k = \"\\u{1}\\u{2}\" x\n"
            "  | " + std::string(17, ' ') + "^\n"
            "m\n");
}

TEST(TomlErrorRendering, LongLinesAreCutAroundTheFault) {
  // One line of a million elements, the fault near its end.
  std::string line = "x = [";
  for (int i = 0; i < 500000; ++i) line += "0,";
  const std::size_t fault = line.size();
  line += "?]";
  const std::string out = render_error(line + "\n", core::codec::ByteRange{fault, fault + 1}, "bad", {});
  EXPECT_EQ(out,
            "TOML parse error at line 1, column " + std::to_string(fault + 1) + "\n" +
            "  |\n"
            "1 | ..." + std::string("0,").substr(1) + [] {
              std::string s;
              for (int i = 0; i < 18; ++i) s += "0,";
              return s;
            }() + "?]\n" +
            "  | " + std::string(40, ' ') + "^\n" + "bad\n");
  // A fault at the start keeps the front and cuts the tail.
  const std::string head = render_error(line + "\n", core::codec::ByteRange{0, 1}, "bad", {});
  EXPECT_NE(head.find("\n1 | x = [0,0,"), std::string::npos) << head.substr(0, 300);
  EXPECT_LT(head.size(), 400u);
  EXPECT_NE(head.find("...\n  | ^\n"), std::string::npos) << head.substr(0, 300);
}

}  // namespace
}  // namespace didiz::config::toml
