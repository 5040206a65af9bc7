// DIDIZ_TRY and its forms: values pass through, errors leave the function,
// converted where the caller's error type differs.
#include "core/try.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"

namespace {

struct LowError {
  std::string text;
};
struct HighError {
  std::string text;
};
HighError didiz_convert_error(LowError&& low, std::type_identity<HighError>) {
  return HighError{"high: " + low.text};
}

std::expected<int, LowError> doubled(int x) {
  if (x < 0) return std::unexpected(LowError{"negative"});
  return x * 2;
}
std::expected<void, LowError> checked(int x) {
  if (x == 7) return std::unexpected(LowError{"seven"});
  return {};
}
std::expected<int, LowError> same_type(int x) {
  int v = DIDIZ_TRY(doubled(x));
  DIDIZ_TRY_VOID(checked(x));
  return v + 1;
}
std::expected<std::string, HighError> converted(int x) {
  int v = DIDIZ_TRY(same_type(x));
  return std::to_string(v);
}
didiz::core::Result<int> into_core(int x) {
  // core::Error is constructible from its message: a string error converts.
  auto as_string = [](int y) -> std::expected<int, std::string> {
    if (y < 0) return std::unexpected(std::string("bad input"));
    return y;
  };
  return DIDIZ_TRY(as_string(x)) + 10;
}

TEST(Try, PassesValuesAndReturnsErrors) {
  EXPECT_EQ(same_type(2).value(), 5);
  EXPECT_EQ(same_type(-1).error().text, "negative");
  EXPECT_EQ(same_type(7).error().text, "seven");
}

TEST(Try, ConvertsErrorsThroughTheHook) {
  EXPECT_EQ(converted(3).value(), "7");
  EXPECT_EQ(converted(-3).error().text, "high: negative");
  EXPECT_EQ(converted(7).error().text, "high: seven");
}

TEST(Try, ConstructsTheCallersErrorWhenItCan) {
  EXPECT_EQ(into_core(1).value(), 11);
  EXPECT_EQ(into_core(-1).error().message(), "bad input");
}

}  // namespace
