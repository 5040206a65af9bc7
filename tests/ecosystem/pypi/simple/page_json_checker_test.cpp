#include "ecosystem/pypi/simple/page_json_checker.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

struct Verdict {
  bool failed;
  bool complete;
};

Verdict check_whole(std::string_view text) {
  StrictJsonChecker c;
  c.feed(text);
  return {c.failed(), c.complete()};
}

Verdict check_bytewise(std::string_view text) {
  StrictJsonChecker c;
  for (char b : text) c.feed(std::string_view(&b, 1));
  return {c.failed(), c.complete()};
}

TEST(StrictJsonChecker, AcceptsWellFormedObjectDocuments) {
  const std::string cases[] = {
      "{}",
      " \t\r\n{ } \n",
      R"({"a":[1,-0,0.5,-1.25e-3,1E+5,2e0,0e1,true,false,null,"x",[],{},[[{}]]]})",
      R"({"s":"\"\\\/\b\f\n\r\t\u00e9\u00E9\ud83d\ude00"})",
      "{\"raw\":\"\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBF \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF\"}",
      R"({"a" : { "b" : [ 1 , 2 ] } , "c" : "d" })",
      "{\"a\":\"\x7F\"}",
  };
  for (const std::string& text : cases) {
    for (const Verdict v : {check_whole(text), check_bytewise(text)}) {
      EXPECT_FALSE(v.failed) << text;
      EXPECT_TRUE(v.complete) << text;
    }
  }
}

TEST(StrictJsonChecker, RefusesWhatTheGrammarRefuses) {
  const std::string cases[] = {
      // roots that are not objects
      "[]", "\"x\"", "5", "null", "true",
      // commas, colons and brackets
      R"({"a":1,})", R"({"a":[1,]})", "{,}", R"({"a" 1})", R"({"a"::1})", R"({"a":1 "b":2})", "{1:2}",
      R"({"a":[1}})", R"({"a":{]})", R"({"a":1]})", "{'a':1}", R"({a:1})",
      // numbers
      R"({"a":01})", R"({"a":-01})", R"({"a":1.})", R"({"a":.5})", R"({"a":1e})", R"({"a":1e+})", R"({"a":-})",
      R"({"a":+1})", R"({"a":0x10})", R"({"a":NaN})", R"({"a":Infinity})", R"({"a":1.5.2})",
      // literals
      R"({"a":tru})", R"({"a":nul})", R"({"a":True})", R"({"a":falsey})",
      // strings: control bytes, escapes, surrogates
      "{\"a\":\"\x01\"}", "{\"a\":\"tab\there\"}", R"({"a":"\q"})", R"({"a":"\x41"})", R"({"a":"\u12G4"})",
      R"({"a":"\u12"})", R"({"a":"\udc00"})", R"({"a":"\ud800"})", R"({"a":"\ud800x"})",
      R"({"a":"\ud800\u0041"})", R"({"a":"\ud800\ud800"})", R"({"a":"\ud800\n"})",
      // UTF-8: lone continuation, bad leads, overlong, surrogates, beyond U+10FFFF, cut short
      "{\"a\":\"\x80\"}", "{\"a\":\"\xC0\x80\"}", "{\"a\":\"\xC1\xBF\"}", "{\"a\":\"\xE0\x80\x80\"}",
      "{\"a\":\"\xE0\x9F\xBF\"}", "{\"a\":\"\xED\xA0\x80\"}", "{\"a\":\"\xF0\x80\x80\x80\"}",
      "{\"a\":\"\xF0\x8F\xBF\xBF\"}", "{\"a\":\"\xF4\x90\x80\x80\"}", "{\"a\":\"\xF5\x80\x80\x80\"}",
      "{\"a\":\"\xFF\"}", "{\"a\":\"\xC3\"}", "{\"a\":\"\xE2\x82\"}", "{\"a\":\"\xC3\x41\"}",
      // after the root
      "{} x", "{}{}", R"({"a":1}})", "{},",
  };
  for (const std::string& text : cases) {
    for (const Verdict v : {check_whole(text), check_bytewise(text)}) {
      EXPECT_TRUE(v.failed) << text;
      EXPECT_FALSE(v.complete) << text;
    }
  }
}

TEST(StrictJsonChecker, IncompleteDocumentsAreNotComplete) {
  const std::string cases[] = {"", "   ", "{", R"({"a":)", R"({"a":"x)", R"({"a":[1,2])", R"({"a":1)", R"({"a":1.5)"};
  for (const std::string& text : cases) {
    for (const Verdict v : {check_whole(text), check_bytewise(text)}) {
      EXPECT_FALSE(v.failed) << text;
      EXPECT_FALSE(v.complete) << text;
    }
  }
}

}  // namespace
}  // namespace didiz::pypi
