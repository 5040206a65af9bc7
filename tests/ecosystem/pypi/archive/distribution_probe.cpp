// A test-only driver of the distribution checks for the end-to-end tests:
// they build real wheels and sdists with the Python build tools and ask this
// program what the inspectors and the upload check make of them.
//
//   distribution_probe inspect FILENAME PATH
//   distribution_probe upload FILENAME PATH [field=value...]
//
// Each prints one JSON object: the result, or {"error": message}.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/codec/json_writer.hpp"
#include "core/text/digest.hpp"
#include "ecosystem/pypi/archive/sdist.hpp"
#include "ecosystem/pypi/archive/wheel.hpp"
#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/import_decl/import_declarations.hpp"
#include "ecosystem/pypi/upload/upload_request.hpp"

namespace pypi = didiz::pypi;

namespace {

class ProbeStage final : public pypi::StagedContent {
 public:
  ProbeStage(std::filesystem::path path, std::string sha, std::uint64_t size)
      : path_(std::move(path)), sha_(std::move(sha)), size_(size) {}
  const std::string& sha256_hex() const override { return sha_; }
  std::uint64_t size() const override { return size_; }
  const std::filesystem::path& stage_path() const override { return path_; }

 private:
  std::filesystem::path path_;
  std::string sha_;
  std::uint64_t size_;
};

std::string error_json(const std::string& message) {
  std::string out;
  didiz::core::codec::JsonWriter w(out);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return out;
}

int inspect(const std::string& filename, const std::filesystem::path& path) {
  auto parsed = pypi::parse_distribution_filename(filename);
  if (!parsed) {
    std::cout << error_json(parsed.error().message()) << "\n";
    return 0;
  }
  auto got = parsed->kind == pypi::DistributionKind::kWheel    ? pypi::inspect_wheel(filename, path)
             : parsed->kind == pypi::DistributionKind::kSdistZip ? pypi::inspect_sdist_zip(filename, path)
                                                                 : pypi::inspect_sdist(filename, path);
  if (!got) {
    std::cout << error_json(got.error().message()) << "\n";
    return 0;
  }
  std::string out;
  didiz::core::codec::JsonWriter w(out);
  w.begin_object();
  w.key("metadata");
  w.string(got->metadata);
  w.key("missing_license_files");
  w.begin_array();
  for (const auto& f : got->missing_license_files) w.string(f);
  w.end_array();
  w.end_object();
  std::cout << out << "\n";
  return 0;
}

int upload(const std::string& filename, const std::filesystem::path& path, int argc, char** argv) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  pypi::UploadForm form;
  form.filename = filename;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    if (key == ":action") form.action = value;
    else if (key == "name") form.name = value;
    else if (key == "version") form.version = value;
    else if (key == "filetype") form.filetype = value;
    else if (key == "metadata_version") form.metadata_version = value;
    else if (key == "requires_python") form.requires_python = value;
    else if (key == "sha256_digest") form.sha256_digest = value;
    else if (key == "md5_digest") form.md5_digest = value;
    else if (key == "license_file") form.license_files.push_back(value);
    else if (key == "provides_extra") form.provides_extras.push_back(value);
    else if (key == "project_urls") form.project_urls.push_back(value);
  }
  pypi::StagedUpload staged{std::make_unique<ProbeStage>(path, didiz::core::text::sha256_hex(bytes), bytes.size()),
                            std::string(64, '0')};
  auto got = pypi::validate_upload_request(std::move(form), std::move(staged), "pypi/hosted", 1700000000);
  if (!got) {
    std::cout << error_json(got.error().message()) << "\n";
    return 0;
  }
  std::string out;
  didiz::core::codec::JsonWriter w(out);
  w.begin_object();
  w.key("project");
  w.string(got->project);
  w.key("url");
  w.string(got->file.url);
  w.key("requires_python");
  if (got->file.requires_python) {
    w.string(*got->file.requires_python);
  } else {
    w.null();
  }
  w.key("upload_time");
  w.string(got->file.upload_time);
  w.key("imports");
  w.raw(pypi::write_import_declarations(got->imports));
  w.end_object();
  std::cout << out << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "inspect") return inspect(argv[2], argv[3]);
  if (argc >= 4 && std::string(argv[1]) == "upload") return upload(argv[2], argv[3], argc - 4, argv + 4);
  std::fprintf(stderr, "usage: distribution_probe inspect|upload FILENAME PATH [field=value...]\n");
  return 2;
}
