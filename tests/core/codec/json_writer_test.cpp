// The JSON writer: exact bytes of strings, numbers, records in both key orders
// and layouts, and round trips of every field kind.

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/codec/codec.hpp"
#include "core/codec/records.hpp"

namespace didiz::core::codec::test_support {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"plain", R"("plain")"},
           Case{"q\"b\\", R"("q\"b\\")"},
           Case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
           Case{std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
           Case{"\x0b", R"("\u000b")"},
           Case{"a/b\x7f", "\"a/b\x7f\""},
           Case{"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
       }) {
    EXPECT_EQ(write_json(c.in), c.out);
  }
}

TEST(JsonWriter, ShortestRoundTripNumbers) {
  struct Case {
    double v;
    std::string out;
  };
  for (const Case& c : {
           Case{0.0, "0.0"},
           Case{-0.0, "-0.0"},
           Case{5.0, "5.0"},
           Case{2.5, "2.5"},
           Case{0.1, "0.1"},
           Case{0.1 + 0.2, "0.30000000000000004"},
           Case{1e15, "1000000000000000.0"},
           Case{1e16, "1e16"},
           Case{1.5e16, "1.5e16"},
           Case{123456789.125, "123456789.125"},
           Case{0.00001, "0.00001"},
           Case{0.000001, "1e-6"},
           Case{1.5e-7, "1.5e-7"},
           Case{-2.5e300, "-2.5e300"},
           Case{std::numeric_limits<double>::max(), "1.7976931348623157e308"},
           Case{std::numeric_limits<double>::denorm_min(), "5e-324"},
           Case{std::numeric_limits<double>::infinity(), "null"},
           Case{std::nan(""), "null"},
       }) {
    EXPECT_EQ(write_json(c.v), c.out) << c.v;
  }
  // Every written number reads back to the same double.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string s = format_double(v);
    double back = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << s;
    ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
  }
}

Everything sample() {
  Everything e;
  e.text = "t\n\"x\"";
  e.u8 = 255;
  e.u16 = 65535;
  e.u32 = 4294967295u;
  e.u64 = 18446744073709551615ull;
  e.i8 = -128;
  e.i16 = -32768;
  e.i32 = -2147483647 - 1;
  e.i64 = std::numeric_limits<std::int64_t>::min();
  e.f64 = 0.1;
  e.flag = true;
  e.note = "n";
  e.retries = 9;
  e.inner = {"in", 80};
  e.inners = {{"a", 1}, {"b", 2}};
  e.counts = {{"z", -1}, {"a", 2}};
  e.bytes = {0, 1, 255};
  e.phase = Phase::kReady;
  e.state = Lifted{"op", -5};
  e.outcome = Skipped{"referenced"};
  return e;
}

TEST(JsonWriter, RecordCompactInDeclarationOrder) {
  EXPECT_EQ(write_json(sample()),
            R"({"text":"t\n\"x\"","u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,)"
            R"("i8":-128,"i16":-32768,"i32":-2147483648,"i64":-9223372036854775808,"f64":0.1,"flag":true,)"
            R"("note":"n","retries":9,"inner":{"name":"in","port":80},"inners":[{"name":"a","port":1},)"
            R"({"name":"b","port":2}],"counts":{"a":2,"z":-1},"bytes":[0,1,255],"phase":"ready",)"
            R"("state":{"status":"lifted","lifted_by":"op","lifted_at_unix":-5},)"
            R"("outcome":{"skipped":{"reason":"referenced"}}})");
}

TEST(JsonWriter, SortedKeysAndPrettyLayout) {
  Inner in{"x", 1};
  EXPECT_EQ(write_json(in, {.pretty = false, .sort_keys = true}), R"({"name":"x","port":1})");
  Strict s{"a", std::nullopt, "c"};
  EXPECT_EQ(write_json(s), R"({"a":"a","c":"c"})");
  State st = Lifted{"op", 2};
  EXPECT_EQ(write_json(st, {.pretty = false, .sort_keys = true}),
            R"({"status":"lifted","lifted_at_unix":2,"lifted_by":"op"})");
  Value v = *read_json<Value>(R"({"b":[1,{}],"a":[],"c":{"y":1,"x":null}})");
  EXPECT_EQ(write_json(v, {.pretty = true, .sort_keys = true}),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"x\": null,\n"
            "    \"y\": 1\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, EveryFieldKindRoundTrips) {
  const Everything e = sample();
  for (WriteOptions o : {WriteOptions{false, false}, WriteOptions{true, false}, WriteOptions{true, true}}) {
    std::string text = write_json(e, o);
    auto back = read_json<Everything>(text);
    ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().display();
    EXPECT_EQ(*back, e) << text;
  }
  // The other variants of each enumeration, an absent optional and empty lists.
  Everything f;
  f.state = Active{};
  f.outcome = std::uint64_t{42};
  f.phase = Phase::kSkipped;
  f.f64 = -1e-300;
  std::string text = write_json(f);
  EXPECT_NE(text.find(R"("note":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("state":{"status":"active"},"outcome":{"count":42})"), std::string::npos) << text;
  auto back = read_json<Everything>(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, f);
}

TEST(JsonWriter, DefaultsFillAbsentMembers) {
  Everything e = sample();
  Value v = *read_json<Value>(write_json(e));
  auto& members = v.as_object();
  std::erase_if(members, [](const ValueMember& m) { return m.first == "retries" || m.first == "note"; });
  auto back = read_json<Everything>(write_json(v));
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(back->retries, 3u);
  EXPECT_EQ(back->note, std::nullopt);
}

}  // namespace
}  // namespace didiz::core::codec::test_support
