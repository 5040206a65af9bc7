#include "storage/meta/records/checkpoint_framing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace didiz::storage::meta {
namespace {

TEST(CheckpointCursor, TextNamesGenerationPhaseAndKey) {
  struct Case {
    std::uint64_t generation;
    std::uint8_t phase;
    std::optional<std::string> key;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, std::nullopt, "g0:r"},
      {0, 2, std::string(), "g0:b:"},
      {7, 1, std::string("\x0a\xff", 2), "g7:v:0aff"},
      {7, 3, std::string("\x01", 1), "g7:done"},
      {std::numeric_limits<std::uint64_t>::max(), 255, std::nullopt, "g18446744073709551615:done"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkpoint_cursor_text(c.generation, c.phase, c.key), c.text);
}

TEST(CheckpointFraming, FieldsRoundTripAndTruncationIsRefused) {
  const std::string value("\x00v\xff", 3);
  const std::string staged = frame_checkpoint_field(kCheckpointFieldRow, "key") +
                             frame_checkpoint_field(kCheckpointFieldRevocation, value) +
                             frame_checkpoint_field(kCheckpointFieldBlob, "");
  EXPECT_EQ(staged.substr(0, 12), std::string("r\x03\x00\x00\x00\x00\x00\x00\x00key", 12));
  std::string_view input = staged;
  std::vector<std::pair<char, std::string>> fields;
  while (true) {
    auto field = next_checkpoint_field(input);
    ASSERT_TRUE(field.has_value());
    if (!*field) break;
    fields.emplace_back((*field)->tag, (*field)->bytes);
  }
  EXPECT_EQ(fields, (std::vector<std::pair<char, std::string>>{{'r', "key"}, {'v', value}, {'b', ""}}));

  const std::string truncated[] = {
      staged.substr(0, 5),                   // inside the length
      staged.substr(0, 11),                  // inside the bytes
      "r" + std::string(8, '\xff') + "abc",  // a length no input can hold
  };
  for (const auto& bytes : truncated) {
    std::string_view view = bytes;
    auto field = next_checkpoint_field(view);
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error().kind(), MetaErrorKind::Decode);
  }
}

}  // namespace
}  // namespace didiz::storage::meta
