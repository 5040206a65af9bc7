// The JSON reader: what it accepts, and for what it refuses, the exact message
// and position.

#include <gtest/gtest.h>

#include <string>

#include "core/codec/codec.hpp"
#include "core/codec/records.hpp"

namespace didiz::core::codec::test_support {
namespace {

struct Refusal {
  std::string input;
  std::string display;  // message with " at line L column C"
};

class InnerRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(InnerRefusals, MessageAndPosition) {
  auto r = read_json<Inner>(GetParam().input);
  ASSERT_FALSE(r.has_value()) << GetParam().input;
  EXPECT_EQ(r.error().display(), GetParam().display) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InnerRefusals,
    ::testing::Values(
        // structure
        Refusal{"", "EOF while parsing a value at line 1 column 0"},
        Refusal{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Refusal{"{", "EOF while parsing an object at line 1 column 1"},
        Refusal{R"({"name":)", "EOF while parsing a value at line 1 column 8"},
        Refusal{R"({"name":"x)", "EOF while parsing a string at line 1 column 10"},
        Refusal{R"([ "x")", "EOF while parsing a list at line 1 column 5"},
        Refusal{R"({"name":"x"} x)", "trailing characters at line 1 column 14"},
        Refusal{"{\"name\":\"x\"}\n{}", "trailing characters at line 2 column 1"},
        Refusal{R"({"name" "x"})", "expected `:` at line 1 column 9"},
        Refusal{R"({"name":"x",})", "trailing comma at line 1 column 13"},
        Refusal{R"({"name":"x" "port":1})", "expected `,` or `}` at line 1 column 13"},
        Refusal{R"({name:1})", "key must be a string at line 1 column 2"},
        Refusal{R"({"name":tru})", "expected ident at line 1 column 9"},
        Refusal{R"({"name":"\q"})", "invalid escape at line 1 column 11"},
        Refusal{"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        Refusal{R"({"name":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 16"},
        // fields
        Refusal{R"({"port":1})", "missing field `name` at line 1 column 10"},
        Refusal{R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        Refusal{R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        Refusal{R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        Refusal{R"({"name":{"a":1}})", "invalid type: map, expected a string at line 1 column 9"},
        Refusal{R"({"name":[]})", "invalid type: sequence, expected a string at line 1 column 9"},
        Refusal{R"("x")", "invalid type: string \"x\", expected struct Inner at line 1 column 3"},
        Refusal{"\"a\\nb\"", "invalid type: string \"a\\nb\", expected struct Inner at line 1 column 6"},
        // number classes
        Refusal{R"({"name":"x","port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 24"},
        Refusal{R"({"name":"x","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
        Refusal{R"({"name":"x","port":-0})", "invalid type: floating point `-0.0`, expected u16 at line 1 column 21"},
        Refusal{R"({"name":"x","port":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 22"},
        Refusal{R"({"name":"x","port":1e2})", "invalid type: floating point `100.0`, expected u16 at line 1 column 22"},
        Refusal{R"({"name":"x","port":0.5})", "invalid type: floating point `0.5`, expected u16 at line 1 column 22"},
        Refusal{R"({"name":"x","port":1e400})", "number out of range at line 1 column 24"},
        Refusal{R"({"name":"x","port":01})", "invalid number at line 1 column 21"},
        // positional form
        Refusal{R"([])", "invalid length 0, expected struct Inner with 2 elements at line 1 column 2"},
        Refusal{R"(["x",1,2])", "trailing characters at line 1 column 8"},
        Refusal{R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"}));

TEST(JsonReader, AcceptsMembersInAnyOrderUnknownMembersAndSurroundingSpace) {
  struct Case {
    std::string input;
    Inner want;
  };
  for (const Case& c : {
           Case{R"({"port":7,"name":"a"})", {"a", 7}},
           Case{R"({"name":"a"})", {"a", 0}},
           Case{" \t\r\n{\"note\":{\"deep\":[1,{\"x\":null}]},\"name\":\"a\"}\n", {"a", 0}},
           Case{R"(["a"])", {"a", 0}},
           Case{R"(["a",9])", {"a", 9}},
           Case{R"({"name":"\u00e9\/\"\\"})", {"\xc3\xa9/\"\\", 0}},
           Case{R"({"name":"\ud83d\ude00"})", {"\xf0\x9f\x98\x80", 0}},
       }) {
    auto r = read_json<Inner>(c.input);
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.input;
  }
}

TEST(JsonReader, IntegerRangesOfEachWidth) {
  struct Case {
    std::string member;
    std::string number;
    std::string error;  // empty: accepted
  };
  for (const Case& c : {
           Case{"u8", "255", ""},
           Case{"u8", "256", "invalid value: integer `256`, expected u8"},
           Case{"u32", "4294967295", ""},
           Case{"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
           Case{"u64", "18446744073709551615", ""},
           Case{"u64", "18446744073709551616",
                "invalid type: floating point `18446744073709552000.0`, expected u64"},
           Case{"i8", "-128", ""},
           Case{"i8", "-129", "invalid value: integer `-129`, expected i8"},
           Case{"i16", "32768", "invalid value: integer `32768`, expected i16"},
           Case{"i64", "-9223372036854775808", ""},
           Case{"i64", "9223372036854775807", ""},
           Case{"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
           Case{"i64", "-9223372036854775809",
                "invalid type: floating point `-9223372036854776000.0`, expected i64"},
           Case{"f64", "7", ""},
           Case{"f64", "-0", ""},
           Case{"f64", "\"7\"", "invalid type: string \"7\", expected f64"},
       }) {
    std::string input = "{\"" + c.member + "\":" + c.number + "}";
    auto r = read_json<Everything>(input);
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      // The record lacks its other members: accepted numbers get that far.
      EXPECT_EQ(r.error().message, "missing field `text`") << input;
    } else {
      EXPECT_EQ(r.error().message, c.error) << input;
    }
  }
}

TEST(JsonReader, DenyUnknownListsTheKeysByCount) {
  auto r = read_json<Strict>(R"({"a":"x","z":1})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "unknown field `z`, expected one of `a`, `b`, `c` at line 1 column 12");
  EXPECT_TRUE(read_json<Strict>(R"({"a":"x","c":"y"})").has_value());
}

TEST(JsonReader, NestingLimitIs127Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_json<Value>(nested(127)).has_value());
  auto r = read_json<Value>(nested(128));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 128");
  // Skipped members count too: an unknown member cannot hide deep nesting.
  auto skipped = read_json<Inner>("{\"name\":\"x\",\"deep\":" + nested(127) + "}");
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
}

// A table of inputs for one type: an empty error means the input reads.
struct ReadCase {
  std::string input;
  std::string error;
};

template <class T>
void check_reads(std::initializer_list<ReadCase> cases) {
  for (const ReadCase& c : cases) {
    auto r = read_json<T>(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.input << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.input;
      EXPECT_EQ(r.error().message, c.error) << c.input;
    }
  }
}

TEST(JsonReader, UnitEnumerationWordsAndObjectForm) {
  check_reads<Phase>({
      {R"("skipped")", ""},
      {R"({"skipped":null})", ""},
      {R"("Skipped")", "unknown variant `Skipped`, expected one of `pending`, `ready`, `skipped`"},
      {R"(" skipped")", "unknown variant ` skipped`, expected one of `pending`, `ready`, `skipped`"},
      {R"(2)", "invalid type: integer `2`, expected enum Phase"},
      {R"(null)", "invalid type: null, expected enum Phase"},
      {R"({"skipped":1})", "invalid type: integer `1`, expected unit variant"},
      // An object of any other size is no variant in JSON (the element-count
      // texts are the TOML reader's).
      {R"({})", "invalid type: map, expected enum Phase"},
      {R"({"skipped":null,"ready":null})", "invalid type: map, expected enum Phase"},
  });
  EXPECT_EQ(*read_json<Phase>(R"({"skipped":null})"), Phase::kSkipped);
  EXPECT_EQ(*read_json<Phase>(R"("ready")"), Phase::kReady);
}

TEST(JsonReader, InternallyTaggedEnumeration) {
  check_reads<State>({
      {R"({"status":"active"})", ""},
      {R"({"status":"active","extra":1})", ""},
      {R"({"lifted_at_unix":-5,"lifted_by":"op","status":"lifted"})", ""},
      {R"(["lifted","op",-5])", ""},
      // The tag is a word: a variant's position is no tag unless the type allows it.
      {R"({"status":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"([1,"op",-5])", "invalid type: integer `1`, expected variant identifier"},
      {R"({"status":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"status":"Active"})", "unknown variant `Active`, expected `active` or `lifted`"},
      {R"({"lifted_by":"op"})", "missing field `status`"},
      {R"({"status":"active","status":"active"})", "duplicate field `status`"},
      {R"({"status":"lifted","lifted_by":"op"})", "missing field `lifted_at_unix`"},
      {R"({"status":null})", "invalid type: null, expected variant identifier"},
      {R"("active")", "invalid type: string \"active\", expected internally tagged enum State"},
      {R"(["lifted","op"])", "invalid length 1, expected struct variant State::Lifted with 2 elements"},
      {R"(["lifted","op",-5,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"([])", "missing field `status`"},
  });
  auto lifted = read_json<State>(R"({"lifted_at_unix":-5,"lifted_by":"op","status":"lifted"})");
  ASSERT_TRUE(lifted.has_value());
  EXPECT_EQ(*lifted, State(Lifted{"op", -5}));
  // Errors found while replaying the gathered value stand after that value.
  auto late = read_json<State>("{\"status\":\"lifted\",\n\"lifted_by\":1}");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().display(), "invalid type: integer `1`, expected a string at line 2 column 14");
}

struct Paused {
  Phase phase = Phase::kPending;
};
constexpr auto describe(Tag<Paused>) { return record<Paused>("Paused", field("phase", &Paused::phase)); }
using Control = std::variant<Active, Paused>;
constexpr auto describe(Tag<Control>) {
  return variant_enum<Control>("Control", alt("active"), alt("paused")).internally_tagged("status").tag_by_position();
}

TEST(JsonReader, GatheredValueNamesVariantsByPosition) {
  // Inside a gathered value an enumeration also takes its variant's position;
  // read straight from the text it does not.
  auto gathered = read_json<Control>(R"({"phase":2,"status":"paused"})");
  ASSERT_TRUE(gathered.has_value()) << gathered.error().display();
  EXPECT_EQ(std::get<Paused>(*gathered).phase, Phase::kSkipped);
  EXPECT_EQ(read_json<Control>(R"({"phase":3,"status":1})").error().message,
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A type that allows it takes its own variant's position as the tag.
  auto by_position = read_json<Control>(R"({"phase":0,"status":1})");
  ASSERT_TRUE(by_position.has_value()) << by_position.error().display();
  EXPECT_TRUE(std::holds_alternative<Paused>(*by_position));
  auto array_form = read_json<Control>(R"([0])");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().display();
  EXPECT_TRUE(std::holds_alternative<Active>(*array_form));
  EXPECT_EQ(read_json<Control>(R"({"status":2})").error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(read_json<Paused>(R"({"phase":2})").error().message, "invalid type: integer `2`, expected enum Phase");
}

TEST(JsonReader, ExternallyTaggedEnumeration) {
  check_reads<Outcome>({
      {R"("idle")", ""},
      {R"({"idle":null})", ""},
      {R"({"skipped":{"reason":"referenced"}})", ""},
      {R"({"skipped":["referenced"]})", ""},
      {R"({"count":7})", ""},
      {R"("skipped")", "invalid type: unit variant, expected struct variant Outcome::Skipped"},
      {R"("count")", "invalid type: unit variant, expected newtype variant"},
      {R"({"skipped":{}})", "missing field `reason`"},
      {R"({"skipped":[]})", "invalid length 0, expected struct variant Outcome::Skipped with 1 element"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"count":1,"idle":null})", "invalid type: map, expected enum Outcome"},
      {R"({})", "invalid type: map, expected enum Outcome"},
      {R"({"other":1})", "unknown variant `other`, expected one of `idle`, `skipped`, `count`"},
      {R"(true)", "invalid type: boolean `true`, expected enum Outcome"},
  });
  EXPECT_EQ(*read_json<Outcome>(R"({"count":7})"), Outcome(std::uint64_t{7}));
  EXPECT_EQ(*read_json<Outcome>(R"({"skipped":["r"]})"), Outcome(Skipped{"r"}));
}

TEST(JsonReader, ByteStringsAreArraysOfNumbers) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(*read_json<Bytes>("[0,255,10]"), (Bytes{0, 255, 10}));
  EXPECT_EQ(read_json<Bytes>("[256]").error().message, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_json<Bytes>("[1.5]").error().message, "invalid type: floating point `1.5`, expected u8");
  EXPECT_EQ(read_json<Bytes>("\"AAE=\"").error().message, "invalid type: string \"AAE=\", expected a sequence");
}

struct Claims {
  std::string iss;
  std::int64_t exp = 0;
  Value rest;
};
constexpr auto describe(Tag<Claims>) {
  return record<Claims>("Claims", field("iss", &Claims::iss), field("exp", &Claims::exp), rest_field(&Claims::rest));
}

struct TrashInfo {
  std::int64_t deleted_at_unix = 0;
  std::optional<std::string> actor;
};
constexpr auto describe(Tag<TrashInfo>) {
  return record<TrashInfo>("TrashInfo", field("deleted_at_unix", &TrashInfo::deleted_at_unix),
                           field("actor", &TrashInfo::actor).skip_if_absent());
}
struct TagTrash {
  std::string digest;
  TrashInfo info;
};
constexpr auto describe(Tag<TagTrash>) {
  return record<TagTrash>("TagTrash", field("digest", &TagTrash::digest), rest_field(&TagTrash::info));
}

TEST(JsonReader, RestFieldCollectsTheOtherMembers) {
  auto c = read_json<Claims>(R"({"aud":["a","b"],"iss":"i","nbf":1,"exp":5})");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->exp, 5);
  EXPECT_EQ(write_json(c->rest), R"({"aud":["a","b"],"nbf":1})");
  EXPECT_EQ(write_json(*c), R"({"iss":"i","exp":5,"aud":["a","b"],"nbf":1})");
  EXPECT_EQ(read_json<Claims>(R"({"iss":"i","exp":5,"iss":"j"})").error().message, "duplicate field `iss`");
  EXPECT_EQ(read_json<Claims>(R"(["i",5])").error().message, "invalid type: sequence, expected struct Claims");

  auto t = read_json<TagTrash>(R"({"actor":"op","digest":"d","deleted_at_unix":-3,"other":1})");
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(t->info.deleted_at_unix, -3);
  EXPECT_EQ(t->info.actor, "op");
  EXPECT_EQ(write_json(*t), R"({"digest":"d","deleted_at_unix":-3,"actor":"op"})");
  auto missing = read_json<TagTrash>(R"({"digest":"d"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "missing field `deleted_at_unix` at line 1 column 14");
}

TEST(JsonReader, ReadFromAGenericValue) {
  auto ok = read_value<Inner>(*read_json<Value>(R"(["a",7])"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Inner{"a", 7}));
  auto long_array = read_value<Inner>(*read_json<Value>(R"(["a",7,8])"));
  ASSERT_FALSE(long_array.has_value());
  EXPECT_EQ(long_array.error().display(), "invalid length 3, expected fewer elements in array");
}

// A value with a text form of its own, checked when read.
struct Hex {
  std::string digits;
  friend bool operator==(const Hex&, const Hex&) = default;
};
core::Result<Hex> parse_hex(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::unexpected(core::Error("invalid hex text " + std::string(s)));
  }
  return Hex{std::string(s)};
}
std::string format_hex(const Hex& h) { return h.digits; }
constexpr auto describe(Tag<Hex>) { return string_form<Hex>("a hex string", &parse_hex, &format_hex); }

TEST(JsonReader, StringFormsAndMaps) {
  using Hexes = std::map<std::string, Hex>;
  auto ok = read_json<Hexes>(R"({"a":"0f","b":"ff","a":"10"})");
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  // A repeated map key keeps the later value, as a plain map read does.
  EXPECT_EQ(*ok, (Hexes{{"a", Hex{"10"}}, {"b", Hex{"ff"}}}));
  EXPECT_EQ(write_json(*ok), R"({"a":"10","b":"ff"})");
  EXPECT_EQ(read_json<Hexes>(R"({"a":"0G"})").error().display(), "invalid hex text 0G at line 1 column 9");
  EXPECT_EQ(read_json<Hexes>(R"({"a":15})").error().message, "invalid type: integer `15`, expected a hex string");
  EXPECT_EQ(read_json<Hexes>(R"([])").error().message, "invalid type: sequence, expected a map");
}

TEST(JsonReader, GenericValueKeepsEveryMemberInOrder) {
  auto r = read_json<Value>(R"({"b":[1,-2,2.5,"s",true,null],"a":{},"b":0})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(write_json(*r), R"({"b":[1,-2,2.5,"s",true,null],"a":{},"b":0})");
  EXPECT_EQ(r->find("b")->as_array().size(), 6u);
}

}  // namespace
}  // namespace didiz::core::codec::test_support
