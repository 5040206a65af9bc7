#include "storage/meta/backup_manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

const std::string kSha(64, 'a');

BackupManifest sample() {
  BackupManifest m;
  m.created_at_unix = -5;
  m.config = {"config.toml", kSha, 120};
  m.metadata = {"metadata/didiz.db", kSha, 4096};
  m.blob_index = {{"blobs.tsv", kSha, 80}, 2, 300};
  m.availability = {"dc", 41, 3, "node-a", ManifestMembership{"grp", {{"node-a", "dc1", "http://10.0.0.1:4433/", "writer"}}}};
  return m;
}

TEST(BackupManifest, WritesTheExactPrettyText) {
  const std::string expected = "{\n"
                               "  \"format\": 2,\n"
                               "  \"created_at_unix\": -5,\n"
                               "  \"config\": {\n"
                               "    \"path\": \"config.toml\",\n"
                               "    \"sha256\": \"" + kSha + "\",\n"
                               "    \"size_bytes\": 120\n"
                               "  },\n"
                               "  \"metadata\": {\n"
                               "    \"path\": \"metadata/didiz.db\",\n"
                               "    \"sha256\": \"" + kSha + "\",\n"
                               "    \"size_bytes\": 4096\n"
                               "  },\n"
                               "  \"blob_index\": {\n"
                               "    \"path\": \"blobs.tsv\",\n"
                               "    \"sha256\": \"" + kSha + "\",\n"
                               "    \"size_bytes\": 80,\n"
                               "    \"count\": 2,\n"
                               "    \"blob_bytes\": 300\n"
                               "  },\n"
                               "  \"availability\": {\n"
                               "    \"mode\": \"dc\",\n"
                               "    \"metadata_frontier\": 41,\n"
                               "    \"placements\": 3,\n"
                               "    \"writer_identity\": \"node-a\",\n"
                               "    \"membership\": {\n"
                               "      \"group\": \"grp\",\n"
                               "      \"members\": [\n"
                               "        {\n"
                               "          \"node\": \"node-a\",\n"
                               "          \"dc\": \"dc1\",\n"
                               "          \"address\": \"http://10.0.0.1:4433/\",\n"
                               "          \"role\": \"writer\"\n"
                               "        }\n"
                               "      ]\n"
                               "    }\n"
                               "  }\n"
                               "}\n";
  EXPECT_EQ(format_backup_manifest(sample()), expected);
  EXPECT_EQ(parse_backup_manifest(expected).value(), sample());

  BackupManifest bare = sample();
  bare.availability = {"none", 0, 0, std::nullopt, std::nullopt};
  const std::string text = format_backup_manifest(bare);
  EXPECT_EQ(text.substr(text.find("\"availability\"")),
            "\"availability\": {\n    \"mode\": \"none\",\n    \"metadata_frontier\": 0,\n    \"placements\": 0\n  }\n}\n");
  bare.availability.membership = ManifestMembership{"g", {}};
  EXPECT_NE(format_backup_manifest(bare).find("\"members\": []"), std::string::npos);
}

TEST(BackupManifest, ReadsObjectAndArrayFormsAndRefusesMalformedRecords) {
  const std::string text = format_backup_manifest(sample());
  auto with_availability = [&](const std::string& availability) {
    return text.substr(0, text.find("\"availability\"")) + "\"availability\": " + availability + "}";
  };
  auto read = [](const std::string& t) { return parse_backup_manifest(t); };
  auto a = read(with_availability(R"(["dc", 7, 0, null, null])"));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->availability, (ManifestAvailability{"dc", 7, 0, std::nullopt, std::nullopt}));
  auto odd = read(with_availability(
      R"({"note": [1, {"a": 2}], "mode": "HA", "placements": 18446744073709551615, "metadata_frontier": 1,
          "writer_identity": null, "membership": {"group": "", "members": [["n", "d", "a", "primary"]]}})"));
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(odd->availability.mode, "HA");
  EXPECT_EQ(odd->availability.membership->members[0].role, "primary");

  struct Case {
    std::string availability;
    std::string message;
  };
  const Case cases[] = {
      {R"(["dc", 7, 0])", "invalid length 3, expected struct ManifestAvailability with 5 elements"},
      {R"({"mode": "dc", "placements": 0})", "missing field `metadata_frontier`"},
      {R"({"mode": "dc", "mode": "dc", "metadata_frontier": 1, "placements": 0})", "duplicate field `mode`"},
      {R"({"mode": "dc", "metadata_frontier": 1, "placements": -1})", "invalid value"},
      {R"({"mode": "dc", "metadata_frontier": 1, "placements": 1.0})", "invalid type"},
      {R"({"mode": "dc", "metadata_frontier": 1, "placements": 0, "membership": {"group": "g", "members": [{"node": "n", "role": "writer"}]}})",
       "missing field `dc`"},
  };
  for (const auto& c : cases) {
    auto r = read(with_availability(c.availability));
    ASSERT_FALSE(r) << c.availability;
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }

  // blob_index: an extra key reads, the array form does not.
  std::string extra = text;
  extra.replace(extra.find("\"count\""), 0, "\"note\": {\"x\": 1}, ");
  EXPECT_EQ(read(extra).value(), sample());
  std::string array = text.substr(0, text.find("\"blob_index\"")) + "\"blob_index\": [\"blobs.tsv\", \"" + kSha +
                      "\", 80, 2, 300]" + text.substr(text.find(",\n  \"availability\""));
  EXPECT_FALSE(read(array));
  EXPECT_FALSE(read(text + "x"));
}

TEST(BackupManifest, LoadRefusesOtherFormatsAndUnsafeMemberPaths) {
  TempDir dir;
  auto load_with = [&](BackupManifest m) {
    EXPECT_TRUE(write_backup_manifest(dir.path(), m));
    return load_backup_manifest(dir.path());
  };
  EXPECT_EQ(load_with(sample()).value(), sample());

  BackupManifest old = sample();
  old.format = 1;
  EXPECT_EQ(parse_backup_manifest(format_backup_manifest(old)).value().format, 1u);
  EXPECT_EQ(load_with(old).error().message(), "unsupported backup format 1");

  const std::string tail = "; expected a non-empty relative path with normal components";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"../x", "invalid backup member path ../x" + tail},
      {"", "invalid backup member path " + tail},
      {"/etc/passwd", "invalid backup member path /etc/passwd" + tail},
      {"a/./b", "invalid backup member path a/./b" + tail},
      {"config.toml/", "invalid backup member path config.toml/" + tail},
      {"other.toml", "invalid config path other.toml; expected config.toml"},
  };
  for (const auto& c : cases) {
    BackupManifest m = sample();
    m.config.path = c.path;
    EXPECT_EQ(load_with(m).error().message(), c.message) << c.path;
  }
  BackupManifest m = sample();
  m.metadata.path = "metadata/other.db";
  EXPECT_EQ(load_with(m).error().message(), "invalid metadata path metadata/other.db; expected metadata/didiz.db");
  m = sample();
  m.blob_index.file.path = "blobs.csv";
  EXPECT_EQ(load_with(m).error().message(), "invalid blob index path blobs.csv; expected blobs.tsv");

  std::ofstream(dir.path() / "manifest.json") << "{";
  auto broken = load_backup_manifest(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "parse " + (dir.path() / "manifest.json").string());
  ASSERT_NE(broken.error().cause(), nullptr);

  TempDir empty;
  auto missing = load_backup_manifest(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read " + (empty.path() / "manifest.json").string());
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->message(), "No such file or directory");
}

}  // namespace
}  // namespace didiz::storage::meta
