#include "ecosystem/pypi/upload/upload_request.hpp"

#include <gtest/gtest.h>

#include "core/text/digest.hpp"
#include "ecosystem/pypi/archive/distribution_builders.hpp"

namespace didiz::pypi {
namespace {

using test_support::ScratchDir;
using test_support::WheelSpec;

// A stage file on local disk; counts releases so the tests can see that a
// refused upload gives its stage back.
class FileStage final : public StagedContent {
 public:
  FileStage(std::filesystem::path path, std::string bytes, int* released)
      : path_(std::move(path)), sha_(core::text::sha256_hex(bytes)), size_(bytes.size()), released_(released) {}
  ~FileStage() override {
    if (released_) ++*released_;
  }
  const std::string& sha256_hex() const override { return sha_; }
  std::uint64_t size() const override { return size_; }
  const std::filesystem::path& stage_path() const override { return path_; }

 private:
  std::filesystem::path path_;
  std::string sha_;
  std::uint64_t size_;
  int* released_;
};

const std::string kBlake = std::string(64, 'b');

struct Upload {
  ScratchDir dir;
  std::string bytes;
  int released = 0;

  explicit Upload(std::string content) : bytes(std::move(content)) {}
  StagedUpload stage() {
    return StagedUpload{std::make_unique<FileStage>(dir.write("stage", bytes), bytes, &released), kBlake};
  }
};

UploadForm wheel_form() {
  UploadForm f;
  f.action = "file_upload";
  f.name = "Demo";
  f.version = "1.0";
  f.filename = "demo-1.0-py3-none-any.whl";
  f.filetype = "bdist_wheel";
  return f;
}

std::string answer(Upload& upload, UploadForm form, std::int64_t now = 0) {
  auto got = validate_upload_request(std::move(form), upload.stage(), "pypi/private", now);
  return got ? std::string("ok") : got.error().message();
}

TEST(UploadRequest, AcceptsAWellFormedWheel) {
  WheelSpec spec;
  spec.metadata = test_support::metadata_text("demo", "1.0", "2.5", "Requires-Python: >=3.8\nImport-Name: demo\n");
  Upload upload(spec.build());
  UploadForm form = wheel_form();
  form.sha256_digest = core::text::sha256_hex(upload.bytes);
  form.attestations = "[]";
  auto got = validate_upload_request(form, upload.stage(), "pypi/private", 0);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->project, "demo");
  EXPECT_EQ(got->metadata, spec.metadata);
  EXPECT_EQ(got->file.url, "/pypi/private/files/" + got->sha256 + "/demo-1.0-py3-none-any.whl");
  EXPECT_EQ(got->file.upload_time, "1970-01-01T00:00:00Z");
  EXPECT_EQ(got->file.requires_python, std::optional<std::string>(">=3.8"));
  EXPECT_EQ(got->file.size, upload.bytes.size());
  EXPECT_EQ(got->imports, ImportDeclarations(ImportsV1{ImportEntrySet{{"demo", false}}, std::nullopt}));
  EXPECT_EQ(got->attestations, std::optional<std::string>("[]"));
  EXPECT_EQ(upload.released, 0);  // the stage moved into the result
}

TEST(UploadRequest, RefusesInStepOrder) {
  WheelSpec spec;
  const std::string good = spec.build();
  auto change = [](auto f) {
    UploadForm form = wheel_form();
    f(form);
    return form;
  };
  struct Case {
    UploadForm form;
    std::string answer;
  } cases[] = {
      {change([](UploadForm& f) { f.action.reset(); f.name.reset(); }), "unsupported :action"},
      {change([](UploadForm& f) { f.action = "FILE_UPLOAD"; }), "unsupported :action"},
      {change([](UploadForm& f) { f.name.reset(); f.version.reset(); }), "missing required field: name"},
      {change([](UploadForm& f) { f.version.reset(); f.filename.reset(); }), "missing required field: version"},
      {change([](UploadForm& f) { f.filename.reset(); f.filetype.reset(); }), "missing required field: filename"},
      {change([](UploadForm& f) { f.filetype.reset(); }), "missing required field: filetype"},
      {change([](UploadForm& f) { f.name = "-demo"; }),
       "invalid project name \"-demo\": names must start and end with an ASCII letter or digit and contain only "
       "letters, digits, '.', '_' or '-'"},
      {change([](UploadForm& f) { f.version = "one"; }), "invalid version \"one\": expected a PEP 440 version"},
      {change([](UploadForm& f) { f.filename = "../demo-1.0-py3-none-any.whl"; }),
       "invalid filename \"../demo-1.0-py3-none-any.whl\": filenames must be relative path segments without "
       "separators, traversal, or control characters"},
      {change([](UploadForm& f) { f.filename = "demo-1.0.egg"; }), ""},
      {change([](UploadForm& f) { f.name = "other"; }),
       "filename project \"demo\" does not match upload name \"other\""},
      {change([](UploadForm& f) { f.version = "1.0.post1"; }),
       "filename version \"1.0\" does not match upload version \"1.0.post1\""},
      {change([](UploadForm& f) { f.version = "1.0.0"; }), "ok"},
      {change([](UploadForm& f) { f.filetype = "sdist"; }),
       "filetype \"sdist\" does not match filename; expected \"bdist_wheel\""},
      {change([](UploadForm& f) { f.sha256_digest = ""; }), "ok"},
      {change([](UploadForm& f) { f.sha256_digest = std::string(63, 'a'); }),
       "sha256_digest value \"" + std::string(63, 'a') + "\" is not lowercase hex with the expected length"},
      {change([](UploadForm& f) { f.sha256_digest = std::string(64, 'A'); }),
       "sha256_digest value \"" + std::string(64, 'A') + "\" is not lowercase hex with the expected length"},
      {change([](UploadForm& f) { f.sha256_digest = std::string(64, 'a'); }), "sha256_digest mismatch"},
      {change([](UploadForm& f) { f.blake2_256_digest = kBlake; }), "ok"},
      {change([](UploadForm& f) { f.blake2_256_digest = std::string(64, 'c'); }), "blake2_256_digest mismatch"},
      {change([](UploadForm& f) { f.md5_digest = std::string(32, '0'); }), "md5_digest mismatch"},
      {change([](UploadForm& f) { f.requires_python = " "; }), "ok"},
      {change([](UploadForm& f) { f.requires_python = "python3"; }),
       "invalid Requires-Python value \"python3\": expected PEP 440 version specifiers"},
  };
  for (const auto& c : cases) {
    Upload upload(good);
    const std::string got = answer(upload, c.form);
    if (c.answer.empty()) {
      EXPECT_TRUE(got.starts_with("invalid distribution filename \"demo-1.0.egg\": ")) << got;
    } else {
      EXPECT_EQ(got, c.answer);
    }
    if (got != "ok") {
      EXPECT_EQ(upload.released, 1) << c.answer;
    }
  }
}

TEST(UploadRequest, JudgesTheArchiveAndItsMetadata) {
  struct Case {
    std::string content;
    std::string answer;
  } cases[] = {
      {"not a zip", ""},
      {[] {
         WheelSpec s;
         s.metadata = "Metadata-Version: 2.1\nName: demo\nVersion: 1.0\n\xff\n";
         return s.build();
       }(),
       "artifact metadata is not valid UTF-8"},
      {[] {
         WheelSpec s;
         s.metadata = "Metadata-Version: 2.1\nno colon here\n";
         return s.build();
       }(),
       "malformed artifact metadata: "},
      {[] {
         WheelSpec s;
         s.metadata = test_support::metadata_text("demo", "1.0", "2.4", "License-File: LICENSE\n");
         return s.build();
       }(),
       "invalid metadata License-File \"LICENSE\": the archive does not carry the declared file"},
      {[] {
         WheelSpec s;
         s.metadata = test_support::metadata_text("demo", "1.0", "2.1", "Requires-Python: not a spec\n");
         return s.build();
       }(),
       "invalid Requires-Python value \"not a spec\": expected PEP 440 version specifiers"},
  };
  for (const auto& c : cases) {
    Upload upload(c.content);
    const std::string got = answer(upload, wheel_form());
    if (c.answer.empty()) {
      EXPECT_TRUE(got.starts_with("uploaded content does not match the filename format: archive read failed: ")) << got;
    } else {
      EXPECT_TRUE(got.starts_with(c.answer)) << got;
    }
  }
}

TEST(UploadRequest, UploadTimeFollowsTheClock) {
  EXPECT_EQ(format_upload_time(0), UploadResult<std::string>("1970-01-01T00:00:00Z"));
  auto far = format_upload_time(253402300800);  // 10000-01-01
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().status(), 500);
  EXPECT_EQ(far.error().message(), "configured clock produced an invalid upload timestamp");
  WheelSpec spec;
  Upload upload(spec.build());
  EXPECT_EQ(answer(upload, wheel_form(), 253402300800), "configured clock produced an invalid upload timestamp");
}

TEST(UploadRequest, ReadsLocalDistributionMetadata) {
  WheelSpec spec;
  const std::string bytes = spec.build();
  ScratchDir dir;
  const auto path = dir.write("w.whl", bytes);
  auto got = read_local_distribution_metadata("demo-1.0-py3-none-any.whl", path, core::text::sha256_hex(bytes));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, spec.metadata);
  auto mismatch = read_local_distribution_metadata("demo-1.0-py3-none-any.whl", path, std::string(64, '0'));
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(std::holds_alternative<DigestMismatch>(mismatch.error()));
  auto missing = read_local_distribution_metadata("demo-1.0-py3-none-any.whl", dir.root() / "nope", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<core::Error>(missing.error()));
}

}  // namespace
}  // namespace didiz::pypi
