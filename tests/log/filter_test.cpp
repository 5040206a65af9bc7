#include "log/filter.hpp"

#include <gtest/gtest.h>

namespace didiz::log {
namespace {

// Span chains the cases run inside.
enum class In { None, RequestGet, RequestPost, RequestThenJob, JobWithIndex, JobWithoutIndex };

SpanContext context(In where) {
  const SpanContext root;
  const auto request = [&](std::string_view method) {
    return root.child(Level::Info, "didiz_http::router", "request", {{"method", method}, {"uri", "/simple/"}});
  };
  switch (where) {
    case In::None: return root;
    case In::RequestGet: return request("GET");
    case In::RequestPost: return request("POST");
    case In::RequestThenJob: return request("GET").child(Level::Info, "didiz_driver::jobs", "job", {{"id", 7}});
    case In::JobWithIndex: return root.child(Level::Info, "didiz_driver::jobs", "job", {{"index", "pypi"}});
    case In::JobWithoutIndex: return root.child(Level::Info, "didiz_driver::jobs", "job", {});
  }
  return root;
}

struct Case {
  const char* filter;
  Level level;
  const char* target;
  In where;
  bool expected;
};

TEST(FilterTest, DirectivesDecideWhichEventsPass) {
  const Case cases[] = {
      {"info,didiz_upstream=debug", Level::Debug, "didiz_upstream::client::retry", In::None, true},
      {"info,didiz_upstream=debug", Level::Debug, "didiz_upstream", In::None, true},
      {"info,didiz_upstream=debug", Level::Trace, "didiz_upstream::client", In::None, false},
      {"info,didiz_upstream=debug", Level::Debug, "didiz::process", In::None, false},
      {"info,didiz_upstream=debug", Level::Info, "didiz::process", In::None, true},
      {"info,didiz_upstream=debug", Level::Warn, "didiz::security", In::None, true},
      // The more specific directive decides, also when it is stricter.
      {"didiz_upstream=warn,info", Level::Info, "didiz_upstream::client", In::None, false},
      {"didiz_upstream=warn,info", Level::Info, "didiz::process", In::None, true},
      {"info,didiz=trace,didiz_upstream=warn", Level::Trace, "didiz::process", In::None, true},
      {"info,didiz=trace,didiz_upstream=warn", Level::Info, "didiz_upstream::client", In::None, false},
      // Equally specific: the later one wins.
      {"didiz=debug,didiz=warn", Level::Info, "didiz::process", In::None, false},
      {"didiz=warn,didiz=debug", Level::Info, "didiz::process", In::None, true},
      // Security events are INFO: warn, globally or for the target, hides them.
      {"warn", Level::Info, "didiz::security", In::None, false},
      {"warn", Level::Error, "didiz::security", In::None, true},
      {"info,didiz::security=off", Level::Error, "didiz::security", In::None, false},
      {"INFO", Level::Info, "didiz::process", In::None, true},
      {" info , didiz_upstream=debug ", Level::Debug, "didiz_upstream", In::None, true},
      // No default directive: what no directive matches does not pass.
      {"didiz_upstream=debug", Level::Error, "didiz::process", In::None, false},
      {"", Level::Error, "didiz::process", In::None, false},
      {"off", Level::Error, "didiz::process", In::None, false},
      // Span parts: the target is the event's, the span part any enclosing span.
      {"info,didiz_http[request]=trace", Level::Trace, "didiz_http::trace", In::RequestGet, true},
      {"info,didiz_http[request]=trace", Level::Trace, "didiz_http::trace", In::RequestThenJob, true},
      {"info,didiz_http[request]=trace", Level::Trace, "didiz_http::trace", In::None, false},
      {"info,didiz_http[request]=trace", Level::Trace, "didiz_driver::jobs", In::RequestGet, false},
      {"warn,[request{method=POST}]=debug", Level::Debug, "didiz_driver::jobs", In::RequestPost, true},
      {"warn,[request{method=POST}]=debug", Level::Debug, "didiz_driver::jobs", In::RequestGet, false},
      {"warn,[request{method=POST}]=debug", Level::Info, "didiz_driver::jobs", In::RequestGet, false},
      {"warn,[request{method, uri=/simple/}]=debug", Level::Debug, "x", In::RequestGet, true},
      {"warn,[request{method, uri=/other/}]=debug", Level::Debug, "x", In::RequestGet, false},
      {"info,[{index}]=trace", Level::Trace, "didiz_driver::jobs", In::JobWithIndex, true},
      {"info,[{index}]=trace", Level::Trace, "didiz_driver::jobs", In::JobWithoutIndex, false},
      {"info,[job{id=7}]=off", Level::Error, "didiz_driver::jobs", In::RequestThenJob, false},
  };
  for (const Case& c : cases) {
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter << ": " << filter.error().message();
    EXPECT_EQ(filter->enabled(c.level, c.target, context(c.where).innermost()), c.expected)
        << "filter `" << c.filter << "`, " << level_name(c.level) << " " << c.target << " in case "
        << static_cast<int>(c.where);
  }
}

TEST(FilterTest, RefusesDirectivesThatDoNotParseAndNamesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"verbose", "`verbose`"},
      {"info,verbose", "`verbose`"},
      {"didiz_upstream", "`didiz_upstream`"},
      {"didiz_upstream=loud", "`loud`"},
      {"=info", "`=info`"},
      {"didiz_http[request=info", "`didiz_http[request=info`"},
      {"[request{method=GET]=info", "`[request{method=GET]=info`"},
      {"didiz upstream=debug", "`didiz upstream=debug`"},
      {"[request{=GET}]=info", "`[request{=GET}]=info`"},
  };
  for (const auto& [text, named] : cases) {
    auto filter = Filter::parse(text);
    ASSERT_FALSE(filter) << text;
    EXPECT_NE(filter.error().message().find(named), std::string::npos) << filter.error().message();
  }
}

TEST(FilterTest, MaxLevelIsTheMostVerboseDirective) {
  const std::pair<const char*, LevelFilter> cases[] = {
      {"info,didiz_upstream=debug", LevelFilter::Debug},
      {"warn,[request]=trace", LevelFilter::Trace},
      {"error,didiz=off", LevelFilter::Error},
      {"", LevelFilter::Off},
      {"off", LevelFilter::Off},
  };
  for (const auto& [text, max] : cases) {
    auto filter = Filter::parse(text);
    ASSERT_TRUE(filter) << text;
    EXPECT_EQ(filter->max_level(), max) << text;
  }
}

TEST(FilterTest, SpansAreRecordedWhenTheirLevelPassesOrADirectiveNamesThem) {
  auto filter = Filter::parse("warn,didiz_upstream[request]=debug,[{index=pypi}]=info");
  ASSERT_TRUE(filter);
  const std::vector<Field> none;
  const std::vector<Field> pypi{{"index", "pypi"}};
  const std::vector<Field> other{{"index", "other"}};
  // Named by a directive whose target is not the span's: the directive's target
  // selects the events inside, so the span must still be recorded.
  EXPECT_TRUE(filter->span_enabled(Level::Info, "didiz_http::router", "request", none, nullptr));
  EXPECT_FALSE(filter->span_enabled(Level::Trace, "didiz_http::router", "request", none, nullptr));
  EXPECT_FALSE(filter->span_enabled(Level::Info, "didiz_driver::jobs", "job", none, nullptr));
  EXPECT_TRUE(filter->span_enabled(Level::Info, "didiz_driver::jobs", "job", pypi, nullptr));
  EXPECT_FALSE(filter->span_enabled(Level::Info, "didiz_driver::jobs", "job", other, nullptr));
  EXPECT_TRUE(filter->span_enabled(Level::Warn, "didiz_driver::jobs", "job", none, nullptr));
}

}  // namespace
}  // namespace didiz::log
