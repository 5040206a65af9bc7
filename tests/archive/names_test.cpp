// Archive and member kinds by name, member path normalisation and the error
// texts operators and clients see.
#include "archive/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace didiz::archive {
namespace {

TEST(ArchiveKindForName, ByFinalSegmentAndSuffix) {
  const std::pair<const char*, std::optional<ArchiveKind>> cases[] = {
      {"a.zip", ArchiveKind::kZip},       {"A.ZIP", ArchiveKind::kZip},      {"dir/x.tar", ArchiveKind::kTar},
      {"a.tar.gz", ArchiveKind::kTarGz},  {"A.TGZ", ArchiveKind::kTarGz},    {"x\\y.Tar.Gz", ArchiveKind::kTarGz},
      {"a.tar.bz2", std::nullopt},        {"a.tar.xz", std::nullopt},        {"a.whl", std::nullopt},
      {".zip", std::nullopt},             {"zip", std::nullopt},             {"dir/..", std::nullopt},
      {"dir/", std::nullopt},             {"", std::nullopt},                {"a.gz", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(archive_kind_for_name(name), kind) << name;
}

TEST(MemberKindForName, ArchivesThenNamesThenExtensions) {
  const std::pair<const char*, MemberKind> cases[] = {
      {"inner.tar.gz", MemberKind::kArchive}, {"a/b.ZIP", MemberKind::kArchive},
      {"pkg/README", MemberKind::kText},      {"Makefile", MemberKind::kText},
      {"makefile", MemberKind::kUnknown},     {"x/notes.TXT", MemberKind::kText},
      {"a.toml", MemberKind::kText},          {"logo.png", MemberKind::kBinary},
      {"lib.SO", MemberKind::kBinary},        {"script.py", MemberKind::kUnknown},
      {"trailing.", MemberKind::kUnknown},    {".txt", MemberKind::kUnknown},
      {"noext", MemberKind::kUnknown},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(member_kind_for_name(path), kind) << path;
  EXPECT_EQ(member_kind_name(MemberKind::kArchive), "archive");
  EXPECT_EQ(member_kind_name(MemberKind::kText), "text");
  EXPECT_EQ(member_kind_name(MemberKind::kBinary), "binary");
  EXPECT_EQ(member_kind_name(MemberKind::kUnknown), "unknown");
}

TEST(NormalizeMemberPath, DropsDotSegmentsAndRefusesEscapes) {
  const std::pair<std::string, std::string> accepted[] = {
      {"pkg/x", "pkg/x"},     {"./a/b.txt", "a/b.txt"}, {"./pkg/./x", "pkg/x"},
      {"C:/x", "C:/x"},       {"a b/\x01", "a b/\x01"}, {"\xc3\xa9", "\xc3\xa9"},
      {"...", "..."},
  };
  for (const auto& [in, out] : accepted) EXPECT_EQ(normalize_member_path(in), out) << in;
  const std::string refused[] = {"",         "/etc/passwd", "../x", "a/../b", "a//b", "a/",  "./pkg//x",
                                 "a\\b",     ".",           "./.",  std::string("a\0b", 3)};
  for (const auto& in : refused) {
    auto r = normalize_member_path(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), ArchiveError::unsafe_member(in));
  }
  EXPECT_EQ(normalize_member_path("../x").error().message(), "archive member path ../x is not a safe relative path");
}

TEST(ArchiveError, DisplayTexts) {
  const std::pair<ArchiveError, const char*> cases[] = {
      {ArchiveError::unsupported(), "unsupported archive type"},
      {ArchiveError::unsupported_nested_archive("notes.txt"),
       "nested archive member notes.txt is not a supported archive"},
      {ArchiveError::member_not_found(), "archive member not found"},
      {ArchiveError::invalid_range(11, 10), "archive member offset 11 is beyond member size 10"},
      {ArchiveError::inspection_limit_exceeded(536870912),
       "archive inspection exceeds the decompressed byte limit of 536870912"},
      {ArchiveError::truncated_member(100, 30), "archive member ended after 30 bytes but declares 100 bytes"},
      {ArchiveError::nesting_too_deep(9, 8), "archive nesting depth 9 exceeds the configured limit of 8"},
      {ArchiveError::nested_archive_too_large("inner.zip", 134217729, 134217728),
       "nested archive member inner.zip is 134217729 bytes, above the configured limit of 134217728 bytes"},
      {ArchiveError::too_many_entries(10000), "archive listing exceeds the configured limit of 10000 file entries"},
      {ArchiveError::binary_member("logo.png"),
       "archive member logo.png is not a text member and cannot be previewed inline"},
      {ArchiveError::invalid("invalid wheel: x"), "invalid wheel: x"},
      {ArchiveError::read("boom"), "archive read failed: boom"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  const auto e = ArchiveError::read("boom").to_error();
  EXPECT_EQ(e.kind(), "archive.read");
  EXPECT_EQ(e.message(), "archive read failed: boom");
}

}  // namespace
}  // namespace didiz::archive
