#include "config/model/retention_rules.hpp"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "config/toml/parser.hpp"
#include "core/codec/decode_error.hpp"
#include "core/env/file_system.hpp"

namespace didiz::config::model {

namespace {

namespace codec = core::codec;

constexpr std::array<std::string_view, 8> kSelectorWords = {
    "age", "source", "resource-prefix", "keep-latest-groups", "cached", "trash", "orphan", "visibility"};
constexpr std::array<std::string_view, 3> kVisibilityWords = {"active", "withdrawn", "hidden"};
constexpr std::size_t kVisibilityIndex = 7;

codec::DecodeError fault_at(const codec::TomlValue& value, std::string message, std::vector<std::string> path) {
  return codec::DecodeError{std::move(message), std::nullopt, value.span(), std::move(path)};
}

// A TOML integer that names a word by its position becomes that word, so the
// typed reader (which takes only words from TOML) reads it like the spelling.
// Past the last word: the invalid-value text; a negative integer stays for
// the typed reader's invalid-type text.
std::optional<codec::DecodeError> word_by_position(codec::TomlValue& value, std::span<const std::string_view> words,
                                                   std::vector<std::string> path) {
  if (value.kind() != codec::TomlKind::kInteger) return std::nullopt;
  const codec::TomlInteger n = value.as_integer();
  if (n.negative) return std::nullopt;
  const auto index = n.to_u64();
  if (!index || *index >= words.size()) {
    const std::string shown = index ? codec::msg::unexpected_unsigned(*index) : codec::msg::unexpected_big_integer(n);
    return fault_at(value,
                    codec::msg::invalid_value(shown, fmt::format("variant index 0 <= i < {}", words.size())),
                    std::move(path));
  }
  value = codec::TomlValue::string(std::string(words[*index]), value.span());
  return std::nullopt;
}

// Rewrites the positional `selector` and `state` values of every selector
// table in `keep` and `expire`; what is not a selector table is left to the
// typed reader.
std::optional<codec::DecodeError> resolve_positions(codec::TomlValue& document) {
  if (document.kind() != codec::TomlKind::kTable) return std::nullopt;
  for (std::string_view list : {std::string_view("expire"), std::string_view("keep")}) {
    codec::TomlEntry* entry = document.as_table().find(list);
    if (entry == nullptr || entry->value.kind() != codec::TomlKind::kArray) continue;
    for (codec::TomlValue& element : entry->value.as_array().items) {
      if (element.kind() != codec::TomlKind::kTable) continue;
      codec::TomlEntry* tag = element.as_table().find("selector");
      if (tag == nullptr) continue;
      if (auto fault = word_by_position(tag->value, kSelectorWords, {std::string(list), "selector"})) return fault;
      if (tag->value.kind() != codec::TomlKind::kString || tag->value.as_string() != kSelectorWords[kVisibilityIndex])
        continue;
      if (codec::TomlEntry* state = element.as_table().find("state")) {
        if (auto fault = word_by_position(state->value, kVisibilityWords, {std::string(list), "state"})) return fault;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<RetentionRules, ReadError> read_retention_rules(std::string_view text) {
  auto document = toml::parse_document(text);
  if (!document) return std::unexpected(ReadError{std::move(document.error()), std::string(text)});
  if (auto fault = resolve_positions(*document)) return std::unexpected(ReadError{std::move(*fault), std::string(text)});
  auto rules = codec::read_toml<RetentionRules>(*document);
  if (!rules) return std::unexpected(ReadError{std::move(rules.error()), std::string(text)});
  return std::move(*rules);
}

core::Result<RetentionRules> read_retention_rules_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto text = core::env::read_file(path, kConfigFileLimit);
  if (!text) return std::unexpected(text.error().to_error().context("read rules file " + shown));
  auto rules = read_retention_rules(*text);
  if (!rules) {
    std::string rendered = rules.error().render();
    // The rendering ends with a line feed; the report adds its own.
    if (!rendered.empty() && rendered.back() == '\n') rendered.pop_back();
    return std::unexpected(core::Error(std::move(rendered), std::string(kParseErrorKind))
                               .context("parse rules file " + shown));
  }
  return std::move(*rules);
}

}  // namespace didiz::config::model
