#pragma once
// The value enumerations of the command line: log format, log sink and the
// revocation status filter. Each lists its variants in a fixed order, which is
// the order of the possible values in help and error messages. The command line
// matches values exactly; the configuration's environment overlay also needs a
// match that ignores letter case, offered here so both read the same table.
//
// Header-only, constexpr data; safe from any thread.

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace didiz::app::cli {

enum class LogFormat { kPretty, kJson };
enum class LogSink { kStdout, kFile, kJournald, kSyslog };
enum class RevocationStatus { kActive, kLifted };

template <class E>
struct EnumVariant {
  E value;
  std::string_view text;
  std::string_view help;  // empty when the variant carries no help text
};

template <class E>
struct ValueEnum;

template <>
struct ValueEnum<LogFormat> {
  static constexpr std::array<EnumVariant<LogFormat>, 2> kVariants{{
      {LogFormat::kPretty, "pretty", "Human-readable, for a terminal"},
      {LogFormat::kJson, "json", "One JSON object per line, for log aggregation"},
  }};
};

template <>
struct ValueEnum<LogSink> {
  static constexpr std::array<EnumVariant<LogSink>, 4> kVariants{{
      {LogSink::kStdout, "stdout", ""},
      {LogSink::kFile, "file", ""},
      {LogSink::kJournald, "journald", ""},
      {LogSink::kSyslog, "syslog", ""},
  }};
};

template <>
struct ValueEnum<RevocationStatus> {
  static constexpr std::array<EnumVariant<RevocationStatus>, 2> kVariants{{
      {RevocationStatus::kActive, "active", ""},
      {RevocationStatus::kLifted, "lifted", ""},
  }};
};

// The variants in order, each with its value text and help text.
template <class E>
constexpr std::span<const EnumVariant<E>> enum_variants() {
  return ValueEnum<E>::kVariants;
}

// The value text of a variant.
template <class E>
constexpr std::string_view to_text(E value) {
  for (const auto& v : ValueEnum<E>::kVariants) {
    if (v.value == value) return v.text;
  }
  return {};
}

// Parses a value text, matching exactly as the command line does.
template <class E>
constexpr std::optional<E> parse_exact(std::string_view text) {
  for (const auto& v : ValueEnum<E>::kVariants) {
    if (v.text == text) return v.value;
  }
  return std::nullopt;
}

// Parses a value text without regard to ASCII letter case.
template <class E>
constexpr std::optional<E> parse_ignore_case(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& v : ValueEnum<E>::kVariants) {
    if (v.text.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) same = lower(text[i]) == lower(v.text[i]);
    if (same) return v.value;
  }
  return std::nullopt;
}

}  // namespace didiz::app::cli
