// The compact TOML value: every kind keeps its contents and span through
// copies and moves, integers of every width included.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "core/codec/toml_value.hpp"

namespace didiz::core::codec {
namespace {

TomlInteger big(bool negative) {
  TomlInteger i;
  i.negative = negative;
  i.magnitude = (static_cast<unsigned __int128>(1) << 100) + 7;
  return i;
}

TomlValue sample() {
  TomlTable inner;
  inner.insert(TomlEntry{"s", {1, 2}, TomlValue::string("text", {3, 7})});
  inner.insert(TomlEntry{"huge", {8, 12}, TomlValue::integer(big(true), {13, 45})});
  TomlArray items;
  items.items.push_back(TomlValue::integer(std::numeric_limits<std::int64_t>::min()));
  items.items.push_back(TomlValue::integer(TomlInteger::from_u64(std::numeric_limits<std::uint64_t>::max())));
  items.items.push_back(TomlValue::floating(-0.5));
  items.items.push_back(TomlValue::boolean(true));
  items.items.push_back(TomlValue::datetime(TomlDateTime{TomlDate{2026, 12, 17}, std::nullopt, std::nullopt}));
  TomlTable root;
  root.insert(TomlEntry{"inner", {}, TomlValue::table(std::move(inner), {0, 50})});
  root.insert(TomlEntry{"items", {}, TomlValue::array(std::move(items), {60, 90})});
  return TomlValue::table(std::move(root));
}

void expect_sample(const TomlValue& v) {
  ASSERT_EQ(v.kind(), TomlKind::kTable);
  const TomlValue& inner = v.as_table().find("inner")->value;
  EXPECT_EQ(inner.span(), (ByteRange{0, 50}));
  EXPECT_EQ(inner.as_table().find("s")->value.as_string(), "text");
  EXPECT_EQ(inner.as_table().find("s")->value.span(), (ByteRange{3, 7}));
  const TomlValue& huge = inner.as_table().find("huge")->value;
  EXPECT_EQ(huge.as_integer(), big(true));
  ASSERT_NE(huge.big_integer(), nullptr);
  EXPECT_EQ(*huge.big_integer(), big(true));
  const auto& items = v.as_table().find("items")->value.as_array().items;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].as_integer().to_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(items[0].big_integer(), nullptr);
  EXPECT_EQ(items[1].as_integer().to_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(items[2].as_float(), -0.5);
  EXPECT_TRUE(items[3].as_boolean());
  EXPECT_EQ(items[4].kind(), TomlKind::kLocalDate);
  EXPECT_EQ(items[4].as_datetime().date->day, 17);
}

TEST(TomlValue, KindsSurviveCopiesAndMoves) {
  static_assert(sizeof(TomlValue) == 32);
  TomlValue original = sample();
  expect_sample(original);
  TomlValue copy = original;
  expect_sample(copy);
  TomlValue assigned;
  assigned = copy;
  expect_sample(assigned);
  // The copy owns its contents: changing it leaves the original alone.
  copy.as_table().find("inner")->value.as_table().find("s")->value = TomlValue::string("other");
  expect_sample(original);
  TomlValue moved = std::move(original);
  expect_sample(moved);
  // A negative magnitude just past the signed range is out of line too.
  TomlInteger below;
  below.negative = true;
  below.magnitude = static_cast<unsigned __int128>(1) << 63;
  below.magnitude += 1;
  EXPECT_NE(TomlValue::integer(below).big_integer(), nullptr);
  // The default value is an empty table whose contents appear on first write.
  TomlValue empty;
  EXPECT_TRUE(empty.as_table().empty());
  EXPECT_NE(empty.as_table().insert(TomlEntry{"k", {}, TomlValue::boolean(false)}), nullptr);
  EXPECT_EQ(std::as_const(empty).as_table().size(), 1u);
}

}  // namespace
}  // namespace didiz::core::codec
