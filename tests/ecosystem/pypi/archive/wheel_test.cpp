#include "ecosystem/pypi/archive/wheel.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/archive/distribution_builders.hpp"

namespace didiz::pypi {
namespace {

using archive::test_support::ZipItem;
using test_support::ScratchDir;
using test_support::WheelSpec;
using test_support::ZipBuilder;
using test_support::record_hash;

std::string inspect(const std::string& bytes, const std::string& name = "demo-1.0-py3-none-any.whl") {
  ScratchDir dir;
  auto got = inspect_wheel(name, dir.write("w.whl", bytes));
  return got ? std::string("ok") : got.error().message();
}

TEST(WheelInspection, ReturnsMetadataAndMissingLicenseFiles) {
  WheelSpec spec;
  spec.metadata = test_support::metadata_text("demo", "1.0", "2.4", "License-File: LICENSE\nLicense-File: NOTICE\n");
  spec.extra_dist_info = {{"licenses/LICENSE", "MIT\n"}};
  ScratchDir dir;
  auto got = inspect_wheel("demo-1.0-py3-none-any.whl", dir.write("w.whl", spec.build()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->metadata, spec.metadata);
  EXPECT_EQ(got->missing_license_files, std::vector<std::string>{"NOTICE"});
}

TEST(WheelInspection, MatchesTheDistInfoDirectoryToTheFileName) {
  struct Case {
    std::string filename;
    std::string dist_info;
    std::string wheel_tags;
    std::string message;
  } cases[] = {
      {"Demo_Pkg-1.0-py3-none-any.whl", "demo_pkg-1.0.dist-info", "Tag: py3-none-any\n", "ok"},
      {"Demo_Pkg-1.0-py3-none-any.whl", "Demo_Pkg-1.0.0.dist-info", "Tag: py3-none-any\n", "ok"},
      {"Demo_Pkg-1.0-py3-none-any.whl", "demo_pkg-1.1.dist-info", "Tag: py3-none-any\n",
       "invalid wheel: .dist-info directory demo_pkg-1.1.dist-info does not match expected demo_pkg-1.0.dist-info"},
      {"demo-1.0-py2.py3-none-any.whl", "demo-1.0.dist-info", "Tag: py3-none-any\nTag: py2-none-any\nTag: py3-none-any\n",
       "ok"},
      {"demo-1.0-py2.py3-none-any.whl", "demo-1.0.dist-info", "Tag: py2.py3-none-any\n",
       "invalid wheel: invalid WHEEL Tag py2.py3-none-any"},
      {"demo-1.0-py2.py3-none-any.whl", "demo-1.0.dist-info", "Tag: py3-none-any\n",
       "invalid wheel: WHEEL Tag fields do not match filename tags; expected py2-none-any, py3-none-any, got "
       "py3-none-any"},
      {"pkg-1.0-b1-py3-none-any.whl", "pkg-1.0.dist-info", "Tag: py3-none-any\n",
       "invalid wheel: invalid wheel filename pkg-1.0-b1-py3-none-any.whl: InvalidTag(\"b1\")"},
      {"demo-1.0.tar.gz", "demo-1.0.dist-info", "Tag: py3-none-any\n",
       "invalid wheel: demo-1.0.tar.gz is not a wheel filename"},
  };
  for (const auto& c : cases) {
    WheelSpec spec;
    spec.dist_info = c.dist_info;
    spec.wheel = "Wheel-Version: 1.0\nRoot-Is-Purelib: true\n" + c.wheel_tags;
    spec.metadata = test_support::metadata_text("Demo_Pkg", "1.0");
    EXPECT_EQ(inspect(spec.build(), c.filename), c.message) << c.filename << " " << c.dist_info;
  }
}

TEST(WheelInspection, ChecksTheWheelFile) {
  struct Case {
    std::string wheel;
    std::string filename;
    std::string message;
  } cases[] = {
      {"wheel-version: 1.0\nRoot-Is-Purelib: TRUE\nTag: py3-none-any\n", "", "ok"},
      {" Wheel-Version: 1.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n", "",
       "invalid wheel: WHEEL must contain exactly one Wheel-Version field"},
      {"Wheel-Version: 2.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n", "",
       "invalid wheel: Wheel-Version 2.0 is newer than supported major version 1"},
      {"Wheel-Version: 02.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n", "",
       "invalid wheel: Wheel-Version 2.0 is newer than supported major version 1"},
      {"Wheel-Version: 1\nRoot-Is-Purelib: true\nTag: py3-none-any\n", "", "invalid wheel: invalid Wheel-Version 1"},
      {"Wheel-Version: 1.0\nRoot-Is-Purelib: yes\nTag: py3-none-any\n", "",
       "invalid wheel: Root-Is-Purelib has invalid value yes"},
      {"Wheel-Version: 1.0\nRoot-Is-Purelib: true\n", "", "invalid wheel: WHEEL must contain at least one Tag field"},
      {"Wheel-Version: 1.0\nRoot-Is-Purelib: true\nBuild: 1\nTag: py3-none-any\n", "",
       "invalid wheel: WHEEL contains a Build field, but the filename has no build tag"},
      {"Wheel-Version: 1.0\nRoot-Is-Purelib: true\nBuild: 1\nTag: py3-none-any\n", "demo-1.0-1-py3-none-any.whl", "ok"},
      {"Wheel-Version: 1.0\nRoot-Is-Purelib: true\nBuild: 01\nTag: py3-none-any\n", "demo-1.0-1-py3-none-any.whl",
       "invalid wheel: WHEEL Build field 01 does not match filename build tag 1"},
      {"Wheel-Version: 1.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n", "demo-1.0-1-py3-none-any.whl",
       "invalid wheel: WHEEL is missing Build field for filename build tag 1"},
  };
  for (const auto& c : cases) {
    WheelSpec spec;
    spec.wheel = c.wheel;
    EXPECT_EQ(inspect(spec.build(), c.filename.empty() ? "demo-1.0-py3-none-any.whl" : c.filename), c.message)
        << c.wheel;
  }
}

TEST(WheelInspection, ChecksEntryPoints) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[console_scripts]\ndemo = demo:main\n; note\n\n[other]\ndemo cli = x:y\n", "ok"},
      {"[console_scripts]\ndemo cli = demo:main\n",
       "invalid wheel: entry_points.txt has invalid entry point name demo cli in section console_scripts"},
      {"  indented = x\n", "invalid wheel: entry_points.txt continuation on line 1 has no section"},
      {"[ ]\n", "invalid wheel: entry_points.txt has an empty section on line 1"},
      {"[a]\njust text\n", "invalid wheel: entry_points.txt line 2 is not a key=value entry"},
      {"[a]\n = x\n", "ok"},  // an indented line inside a section is a continuation
      {"[a]\n= x\n", "invalid wheel: entry_points.txt line 2 has an empty entry point name"},
      {"a = b\n", "invalid wheel: entry_points.txt entry on line 1 has no section"},
      {"[a]\n\xff\n", "invalid wheel: entry_points.txt is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    WheelSpec spec;
    spec.extra_dist_info = {{"entry_points.txt", c.text}};
    EXPECT_EQ(inspect(spec.build()), c.message) << c.text;
  }
}

TEST(WheelInspection, RefusesHostileArchives) {
  auto with_files = [](std::vector<std::pair<std::string, std::string>> files) {
    WheelSpec spec;
    spec.files = std::move(files);
    return spec.build();
  };
  EXPECT_EQ(inspect(with_files({{"../x", "1"}})), "archive member path ../x is not a safe relative path");
  // Wheels have no top-level directory rule.
  EXPECT_EQ(inspect(with_files({{"C:/x", "1"}, {"toplevel.py", "2"}})), "ok");

  WheelSpec none;
  none.dist_info = "demo-1.0.info";
  EXPECT_EQ(inspect(none.build()), "invalid wheel: missing .dist-info directory");

  WheelSpec two;
  two.files = {{"other-1.0.dist-info", "a root file named like a directory"}};
  EXPECT_EQ(inspect(two.build()),
            "invalid wheel: multiple .dist-info directories found: demo-1.0.dist-info, other-1.0.dist-info");

  ZipBuilder missing;
  missing.deflated("demo-1.0.dist-info/METADATA", "Metadata-Version: 2.1\n");
  missing.deflated("demo-1.0.dist-info/RECORD", "");
  EXPECT_EQ(inspect(missing.finish()), "invalid wheel: missing required demo-1.0.dist-info/WHEEL");

  ZipBuilder bomb;
  bomb.add(ZipItem{.name = "demo/bomb", .content = "x", .declared_size = 1001});
  EXPECT_EQ(inspect(bomb.finish()),
            "invalid wheel: member demo/bomb declares 1001 bytes from 1 compressed, above the 1000:1 expansion limit");

  // ZIP64 records and extras are read like the classic ones.
  WheelSpec spec;
  ZipBuilder zip64;
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"demo/__init__.py", "x = 1\n"},
           {"demo-1.0.dist-info/METADATA", spec.metadata},
           {"demo-1.0.dist-info/WHEEL", spec.wheel}}) {
    zip64.add(ZipItem{.name = path, .content = content, .zip64_extra = true});
  }
  zip64.add(ZipItem{.name = "demo-1.0.dist-info/RECORD",
                    .content = "demo/__init__.py," + record_hash("x = 1\n") + ",6\ndemo-1.0.dist-info/METADATA," +
                               record_hash(spec.metadata) + ",\ndemo-1.0.dist-info/WHEEL," + record_hash(spec.wheel) +
                               ",\ndemo-1.0.dist-info/RECORD,,\n",
                    .zip64_extra = true});
  EXPECT_EQ(inspect(zip64.finish({}, /*zip64_end=*/true)), "ok");

  ZipBuilder dup;
  dup.stored("demo/a", "1");
  dup.stored("demo/a", "1");
  EXPECT_EQ(inspect(dup.finish()), "invalid wheel: duplicate file member demo/a");

  // The entry count is judged before any entry.
  ZipBuilder many;
  for (int i = 0; i <= 100000; ++i) many.directory("d" + std::to_string(i) + "/");
  EXPECT_EQ(inspect(many.finish({}, /*zip64_end=*/true)), "invalid wheel: archive has more than 100000 entries");
}

// RECORD faults, reported through the wheel inspection that reads RECORD.
TEST(WheelRecord, ReportsTheFirstFault) {
  const std::string init = "x = 1\n";
  const std::string h = record_hash(init);
  const std::string rest = "demo-1.0.dist-info/METADATA,,\ndemo-1.0.dist-info/WHEEL,,\n";
  auto with_record = [&](std::string record, std::vector<std::pair<std::string, std::string>> extra = {}) {
    WheelSpec spec;
    spec.record = std::move(record);
    spec.extra_dist_info = std::move(extra);
    return inspect(spec.build());
  };
  // METADATA and WHEEL rows without hashes fail as missing algorithms, so the
  // rows below give them real ones.
  WheelSpec probe;
  const std::string meta_row = "demo-1.0.dist-info/METADATA," + record_hash(probe.metadata) + ",\n";
  const std::string wheel_row = "demo-1.0.dist-info/WHEEL," + record_hash(probe.wheel) + ",\n";
  const std::string good_rows = meta_row + wheel_row + "demo-1.0.dist-info/RECORD,,\n";
  struct Case {
    std::string record;
    std::string message;
  } cases[] = {
      {"demo/__init__.py," + h + "," + std::to_string(init.size()) + "\n" + good_rows, "ok"},
      {"\xEF\xBB\xBF" "demo/__init__.py," + h + ",+6\r\n\r\n" + good_rows, "ok"},
      {"\"demo/__init__.py\"," + h + ",\n" + good_rows, "ok"},
      {"", "invalid wheel: RECORD is empty"},
      {"\n\r\n\n", "invalid wheel: RECORD is empty"},
      {"a,b\n", "invalid wheel: RECORD rows must contain path, hash, and size"},
      {"demo/__init__.py," + h + ",6\nx,y\n",
       "invalid wheel: invalid RECORD CSV: CSV error: record 1 (line: 2, byte: " +
           std::to_string(("demo/__init__.py," + h + ",6\n").size()) +
           "): found record with 2 fields, but the previous record has 3 fields"},
      {"demo/\xff.py,,\n", "invalid wheel: invalid RECORD CSV: CSV parse error: record 0 (line 1, field: 0, byte: 0): "
                           "invalid utf-8: invalid UTF-8 in field 0 near byte index 5"},
      {"../x,,\n", "archive member path ../x is not a safe relative path"},
      {"demo//a.py,,\n", "archive member path demo//a.py is not a safe relative path"},
      {"demo/a.py,,\n./demo/a.py,,\n", "invalid wheel: RECORD contains duplicate entry for demo/a.py"},
      {"demo/__init__.py," + h + ",\n" + meta_row + wheel_row + "demo-1.0.dist-info/RECORD,sha256=AAAA,\n",
       "invalid wheel: RECORD must not contain a hash for itself"},
      {"demo/__init__.py," + h + ",\n" + meta_row + wheel_row,
       "invalid wheel: RECORD is missing entry for demo-1.0.dist-info/RECORD"},
      {meta_row + wheel_row + "demo-1.0.dist-info/RECORD,,\n",
       "invalid wheel: RECORD is missing entry for demo/__init__.py"},
      {"demo," + h + ",\n" + good_rows, "invalid wheel: RECORD entry demo is not present in the archive"},
      {"demo/__init__.py," + h + ",7\n" + good_rows,
       "invalid wheel: RECORD entry demo/__init__.py has size 7, but archive member is 6 bytes"},
      {"demo/__init__.py," + h + ",-6\n" + good_rows,
       "invalid wheel: RECORD entry demo/__init__.py has invalid size -6"},
      {"demo/__init__.py," + h + ",6.0\n" + good_rows,
       "invalid wheel: RECORD entry demo/__init__.py has invalid size 6.0"},
      {"demo/__init__.py,,\n" + good_rows, "invalid wheel: RECORD entry demo/__init__.py is missing hash algorithm"},
      {"demo/__init__.py,md5=,\n" + good_rows, "invalid wheel: RECORD entry demo/__init__.py is missing hash value"},
      {"demo/__init__.py," + h + "=,\n" + good_rows,
       "invalid wheel: RECORD entry demo/__init__.py has invalid base64 hash: Invalid padding"},
      {"demo/__init__.py,SHA256=" + h.substr(7) + ",\n" + good_rows,
       "invalid wheel: RECORD entry demo/__init__.py uses unsupported hash algorithm SHA256; expected sha256, sha384, "
       "or sha512"},
      {"demo/__init__.py,sha256=" + h.substr(7, 40) + ",\n" + good_rows,
       "invalid wheel: RECORD hash mismatch for demo/__init__.py"},
      {"demo/__init__.py," + record_hash("other") + ",\n" + good_rows,
       "invalid wheel: RECORD hash mismatch for demo/__init__.py"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_record(c.record), c.message) << c.record;

  // Signature files may be present but not listed.
  const std::string full = "demo/__init__.py," + h + ",\n" + good_rows;
  EXPECT_EQ(with_record(full, {{"RECORD.jws", "sig"}}), "ok");
  EXPECT_EQ(with_record(full + "demo-1.0.dist-info/RECORD.jws,,\n", {{"RECORD.jws", "sig"}}),
            "invalid wheel: deprecated signature file demo-1.0.dist-info/RECORD.jws must not be listed in RECORD");
}

TEST(WheelRecord, AcceptsEveryStrongAlgorithm) {
  const std::string content = "payload\n";
  for (auto [name, algorithm] : {std::pair{"sha256", core::crypto::HashAlgorithm::kSha256},
                                 std::pair{"sha384", core::crypto::HashAlgorithm::kSha384},
                                 std::pair{"sha512", core::crypto::HashAlgorithm::kSha512}}) {
    core::crypto::Hasher hasher(algorithm);
    hasher.update(content);
    const std::string digest = core::text::base64url_encode(hasher.finish());
    WheelSpec spec;
    spec.files = {{"demo/data.txt", content}};
    WheelSpec probe;
    spec.record = "demo/data.txt," + std::string(name) + "=" + digest + ",8\n" + "demo-1.0.dist-info/METADATA," +
                  record_hash(probe.metadata) + ",\ndemo-1.0.dist-info/WHEEL," + record_hash(probe.wheel) +
                  ",\ndemo-1.0.dist-info/RECORD,,\n";
    EXPECT_EQ(inspect(spec.build()), "ok") << name;
  }
}

}  // namespace
}  // namespace didiz::pypi
