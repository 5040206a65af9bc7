#pragma once
// Small wheels and source distributions for the inspection tests, written
// with the archive tests' byte-level builders so that each test can add the
// one fault it is about.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/builders.hpp"
#include "core/crypto/hasher.hpp"
#include "core/text/base64.hpp"

namespace didiz::pypi::test_support {

using archive::test_support::ScratchDir;
using archive::test_support::TarBuilder;
using archive::test_support::ZipBuilder;

inline std::string record_hash(std::string_view content) {
  core::crypto::Hasher h(core::crypto::HashAlgorithm::kSha256);
  h.update(content);
  return "sha256=" + core::text::base64url_encode(h.finish());
}

inline std::string metadata_text(std::string_view name, std::string_view version, std::string_view mv = "2.2",
                                 std::string_view extra = "") {
  return "Metadata-Version: " + std::string(mv) + "\nName: " + std::string(name) + "\nVersion: " +
         std::string(version) + "\n" + std::string(extra);
}

// A wheel's members in order; RECORD is generated last unless `record` is set.
struct WheelSpec {
  std::string dist_info = "demo-1.0.dist-info";
  std::vector<std::pair<std::string, std::string>> files = {{"demo/__init__.py", "x = 1\n"}};
  std::string metadata = metadata_text("demo", "1.0");
  std::string wheel = "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n";
  std::optional<std::string> record;  // the whole RECORD text, instead of the generated one
  std::vector<std::pair<std::string, std::string>> extra_dist_info;  // more files in dist-info

  std::string build() const {
    std::vector<std::pair<std::string, std::string>> all = files;
    all.emplace_back(dist_info + "/METADATA", metadata);
    all.emplace_back(dist_info + "/WHEEL", wheel);
    for (const auto& f : extra_dist_info) all.emplace_back(dist_info + "/" + f.first, f.second);
    std::string rec;
    if (record) {
      rec = *record;
    } else {
      for (const auto& [path, content] : all) {
        rec += path + "," + record_hash(content) + "," + std::to_string(content.size()) + "\n";
      }
      rec += dist_info + "/RECORD,,\n";
    }
    ZipBuilder zip;
    for (const auto& [path, content] : all) zip.deflated(path, content);
    zip.deflated(dist_info + "/RECORD", rec);
    return zip.finish();
  }
};

inline std::string pyproject() { return "[build-system]\nrequires = []\n"; }

}  // namespace didiz::pypi::test_support
