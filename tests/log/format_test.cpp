#include "log/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "log/text.hpp"
#include "support.hpp"

namespace didiz::log {
namespace {

using test_support::fixture_path;
using test_support::fixture_time;
using test_support::lines_of;
using test_support::read_file;

// The events behind the fixtures in tests/log/fixtures, in file order.
std::vector<std::string> render_fixture_events(const LineFormatter& f) {
  const SpanContext root;
  const SpanContext request = root.child(Level::Info, "didiz_http::router", "request",
                                         {{"method", "GET"}, {"uri", "/simple/"}, {"version", "HTTP/1.1"}});
  const SpanContext job = request.child(Level::Info, "didiz_driver::jobs", "job", {{"kind", "cache_refresh"}, {"id", 7}});
  const SpanContext sweep = root.child(Level::Trace, "didiz_storage::blob", "sweep", {});
  std::vector<std::string> out;
  const auto add = [&](Level level, std::string_view target, std::string_view message, const SpanContext& ctx,
                       std::initializer_list<Field> fields) {
    const std::vector<Field> owned(fields);
    out.push_back(f.line(Event{.time = fixture_time(),
                               .level = level,
                               .target = target,
                               .message = message,
                               .fields = owned,
                               .span = ctx.innermost()}));
  };
  add(Level::Info, "didiz::process", "resource shutdown completed", root, {{"resource", "webhook delivery"}});
  add(Level::Error, "didiz::process", "resource shutdown failed", root,
      {{"resource", "local scheduler"}, {"error", "join local scheduler"}});
  add(Level::Debug, "didiz_http::trace", "started processing request", request, {});
  add(Level::Info, "didiz_driver::jobs", "job finished", job,
      {{"status", 200}, {"latency", std::string("3 ms")}, {"changed", true}, {"ratio", 0.5}});
  add(Level::Warn, "didiz::security", "index security event", root,
      {{"security_event", true},
       {"event", "index_action"},
       {"reason", "line\nforged \x1b[31m"},
       {"count", std::numeric_limits<std::uint64_t>::max()}});
  add(Level::Trace, "didiz_storage::blob", "", sweep, {{"path", "a\"b\\c"}});
  return out;
}

TEST(FormatTest, EachFormatMatchesItsFixtureByteForByte) {
  const std::pair<LineFormatter, const char*> cases[] = {
      {{.format = LogFormat::Pretty, .colour = false}, "pretty.log"},
      {{.format = LogFormat::Pretty, .colour = true}, "pretty_colour.log"},
      {{.format = LogFormat::Json, .colour = false}, "events.jsonl"},
      // json is never coloured, whatever the colour setting says.
      {{.format = LogFormat::Json, .colour = true}, "events.jsonl"},
  };
  for (const auto& [formatter, fixture] : cases) {
    const std::vector<std::string> expected = lines_of(read_file(fixture_path(fixture)));
    const std::vector<std::string> actual = render_fixture_events(formatter);
    ASSERT_EQ(actual.size(), expected.size()) << fixture;
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << fixture << " line " << i + 1;
  }
}

TEST(FormatTest, PrettyWithoutTimestampStartsWithTheLevel) {
  const LineFormatter f{.format = LogFormat::Pretty, .colour = false, .timestamp = false};
  const Field fields[] = {{"a", 1}};
  const std::string line = f.line(Event{.time = fixture_time(), .level = Level::Info, .target = "t", .message = "m", .fields = fields});
  EXPECT_EQ(line, " INFO t: m a=1");
}

TEST(FormatTest, JsonStaysValidForAnyFieldText) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f)" "\x7f\""},
      {"\xff\xfe", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // ill-formed bytes
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"caf\xc3\xa9 \xf0\x9f\x93\xa6", "\"caf\xc3\xa9 \xf0\x9f\x93\xa6\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\b\f\t\r\n", R"("\b\f\t\r\n")"},
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    append_json_string(out, in);
    EXPECT_EQ(out, expected);
  }
  const LineFormatter json{.format = LogFormat::Json};
  const Field fields[] = {{"nan", std::nan("")}, {"inf", std::numeric_limits<double>::infinity()}, {"neg", -5}};
  EXPECT_EQ(json.line(Event{.time = fixture_time(), .level = Level::Info, .target = "t", .message = "m", .fields = fields}),
            R"({"timestamp":"2026-01-31T12:00:00.123456Z","level":"INFO","fields":{"message":"m","nan":null,"inf":null,"neg":-5},"target":"t"})");
}

TEST(FormatTest, PrettyNeutralisesControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", R"(a\r\nb)"},
      {"\x1b]0;title\x07", R"(\u{1b}]0;title\u{7})"},
      {"\xc2\x9b" "31m", R"(\u{9b}31m)"},  // C1 CSI
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"back\\slash", R"(back\\slash)"},
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    append_display_text(out, in);
    EXPECT_EQ(out, expected);
  }
}

TEST(FormatTest, TimestampsAreUtcWithMicroseconds) {
  using test_support::utc;
  const std::pair<std::chrono::system_clock::time_point, const char*> cases[] = {
      {utc(2026, 1, 31, 12, 0, 0, 123456), "2026-01-31T12:00:00.123456Z"},
      {utc(1999, 12, 31, 23, 59, 59, 999999), "1999-12-31T23:59:59.999999Z"},
      {utc(2024, 2, 29, 0, 0, 0) + std::chrono::nanoseconds(999), "2024-02-29T00:00:00.000000Z"},
  };
  for (const auto& [time, text] : cases) {
    std::string out;
    append_rfc3339_micros(out, time);
    EXPECT_EQ(out, text);
  }
  EXPECT_EQ(utc_date(utc(2026, 2, 1, 0, 0, 0)), "2026-02-01");
}

TEST(FormatTest, NoColorTurnsColourOffOnlyWhenSetToNonEmptyText) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"\xff", false}, {"\xc3", false},
  };
  for (const auto& [value, colour] : cases) {
    EXPECT_EQ(colour_from_no_color(value), colour) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace didiz::log
