#include "ecosystem/pypi/store/release_ranking.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

IncomingFile file(bool yanked) {
  IncomingFile f;
  f.filename = "f";
  f.yanked = yanked ? YankState::yanked() : YankState::not_yanked();
  return f;
}

// The version text the ordering keeps of `texts`.
std::string current(const ReleaseMap& releases, const std::vector<std::string>& texts) {
  std::optional<ReleaseRankingKey> best;
  for (const auto& t : texts) {
    auto key = release_ranking_key(releases, t);
    if (!key) continue;
    if (!best || !ranks_below(*key, *best)) best = std::move(key);
  }
  return best ? best->text : "<none>";
}

TEST(ReleaseRanking, KeyFactsAndOrdering) {
  ReleaseMap releases;
  releases[release_version_key("2.0rc1")] = {file(false)};
  releases[release_version_key("1.9")] = {file(false)};
  releases[release_version_key("1.0.post1")] = {file(false)};
  releases[release_version_key("3.0")] = {file(true), file(true)};
  releases[release_version_key("4.0")] = {};
  releases[release_version_key("weird-b")] = {file(false)};
  releases[release_version_key("weird-a")] = {file(false)};

  EXPECT_EQ(release_ranking_key(releases, "9.9"), std::nullopt);
  EXPECT_TRUE(release_ranking_key(releases, "1.0.post1")->is_final);
  EXPECT_FALSE(release_ranking_key(releases, "2.0rc1")->is_final);
  EXPECT_FALSE(release_ranking_key(releases, "3.0")->has_unyanked_file);
  EXPECT_FALSE(release_ranking_key(releases, "4.0")->has_unyanked_file);
  auto raw = release_ranking_key(releases, "weird-a");
  EXPECT_FALSE(raw->is_final);
  EXPECT_EQ(raw->version, std::nullopt);
  // "1.9.0" names the release "1.9" (PEP 440 equality) and keeps its own text.
  EXPECT_EQ(release_ranking_key(releases, "1.9.0")->text, "1.9.0");

  struct Case {
    std::vector<std::string> texts;
    std::string expected;
  } cases[] = {
      {{"2.0rc1", "1.9"}, "1.9"},            // not final loses
      {{"3.0", "4.0", "2.0rc1"}, "2.0rc1"},  // all yanked or no files lose to any unyanked file
      {{"1.0.post1", "1.9"}, "1.9"},
      {{"weird-a", "weird-b"}, "weird-b"},  // unparsed: byte-wise greater text
      {{"weird-b", "2.0rc1"}, "2.0rc1"},    // a parsed version above none
      {{"missing", "1.9"}, "1.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(current(releases, c.texts), c.expected);
}

}  // namespace
}  // namespace didiz::pypi
