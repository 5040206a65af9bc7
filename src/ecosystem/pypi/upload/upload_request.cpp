#include "ecosystem/pypi/upload/upload_request.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <openssl/evp.h>

#include "archive/io.hpp"
#include "core/crypto/hasher.hpp"
#include "core/text/constant_time.hpp"
#include "core/text/hex.hpp"
#include "core/text/path_segment.hpp"
#include "core/text/rfc3339.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/archive/sdist.hpp"
#include "ecosystem/pypi/archive/wheel.hpp"
#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/specifier.hpp"
#include "ecosystem/pypi/unicode_text.hpp"
#include "ecosystem/pypi/upload/metadata_validation.hpp"

namespace didiz::pypi {
namespace {

using Kind = UploadValidationError::Kind;
using E = UploadValidationError;

std::unexpected<E> fail(E e) { return std::unexpected(std::move(e)); }

bool is_blank_text(std::string_view text) { return trim_white_space(text).empty(); }

using Inspector = archive::ArchiveResult<DistributionInspection> (*)(std::string_view, const std::filesystem::path&);
// Indexed by DistributionKind.
constexpr Inspector kInspectors[] = {&inspect_wheel, &inspect_sdist, &inspect_sdist_zip};

// Reads a whole file in 65536-byte pieces into `consume`; the error text of
// a failed open or read.
template <class F>
core::Status stream_file(const std::filesystem::path& path, F consume) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(core::Error(archive::os_error_text(errno)));
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(core::Error(archive::os_error_text(error)));
    }
    if (n == 0) break;
    consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

core::Result<std::string> md5_hex(const std::filesystem::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  DIDIZ_TRY_VOID(
      stream_file(path, [&](std::string_view piece) { EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()); }));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return core::text::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool is_lower_hex_of_length(std::string_view value, std::size_t length) {
  if (value.size() != length) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

UploadResult<void> check_requires_python(std::string_view text) {
  if (!parse_version_specifiers(text)) return fail(E(Kind::kInvalidRequiresPython, std::string(text)));
  return {};
}

UploadResult<std::string> format_upload_time(std::int64_t now) {
  auto text = core::text::format_rfc3339_utc(now);
  if (!text) return fail(E(Kind::kInvalidUploadTime));
  return std::move(*text);
}

UploadResult<void> verify_upload_digests(const UploadForm& form, const StagedUpload& staged) {
  struct Field {
    std::string_view name;
    const std::optional<std::string>* value;
  };
  const Field fields[] = {{"sha256_digest", &form.sha256_digest},
                          {"blake2_256_digest", &form.blake2_256_digest},
                          {"md5_digest", &form.md5_digest}};
  for (const auto& field : fields) {
    if (!*field.value || (*field.value)->empty()) continue;
    const std::string& value = **field.value;
    std::string computed;
    std::size_t length = 64;
    if (field.name == "md5_digest") length = 32;
    if (!is_lower_hex_of_length(value, length)) {
      return fail(E(Kind::kInvalidDigest, std::string(field.name), value));
    }
    if (field.name == "sha256_digest") {
      computed = staged.content->sha256_hex();
    } else if (field.name == "blake2_256_digest") {
      computed = staged.blake2_256_hex;
    } else {
      auto md5 = md5_hex(staged.content->stage_path());
      if (!md5) return fail(E(Kind::kInvalidContent, md5.error().message()));
      computed = std::move(*md5);
    }
    if (!core::text::constant_time_equals(value, computed)) {
      return fail(E(Kind::kDigestMismatch, std::string(field.name)));
    }
  }
  return {};
}

UploadResult<ValidatedUpload> validate_upload_request(UploadForm form, StagedUpload staged, std::string_view route,
                                                      std::int64_t now) {
  if (form.action != "file_upload") return fail(E(Kind::kNotFileUpload));
  if (!form.name) return fail(E(Kind::kMissing, "name"));
  if (!is_valid_project_name(*form.name)) return fail(E(Kind::kInvalidName, *form.name));
  if (!form.version) return fail(E(Kind::kMissing, "version"));
  auto version = parse_pep440_version(*form.version);
  if (!version) return fail(E(Kind::kInvalidVersion, *form.version));
  if (!form.filename) return fail(E(Kind::kMissing, "filename"));
  if (!core::text::validate_artifact_name(*form.filename)) return fail(E(Kind::kInvalidFilename, *form.filename));
  std::string project = normalize_project_name(*form.name);

  auto parsed = parse_distribution_filename(*form.filename);
  if (!parsed) return fail(E::invalid_distribution_filename(*form.filename, parsed.error()));
  if (parsed->normalized_name != project) return fail(E(Kind::kFilenameNameMismatch, parsed->name, *form.name));
  if (*parsed->version != **version) {
    return fail(E(Kind::kFilenameVersionMismatch, parsed->version->to_string(), *form.version));
  }

  if (!form.filetype) return fail(E(Kind::kMissing, "filetype"));
  const std::string expected_filetype = parsed->kind == DistributionKind::kWheel ? "bdist_wheel" : "sdist";
  if (*form.filetype != expected_filetype) return fail(E(Kind::kFiletypeMismatch, expected_filetype, *form.filetype));

  DIDIZ_TRY_VOID(verify_upload_digests(form, staged));

  auto inspection = kInspectors[static_cast<std::size_t>(parsed->kind)](*form.filename, staged.content->stage_path());
  if (!inspection) return fail(E(Kind::kInvalidContent, inspection.error().message()));
  if (!core::text::is_valid_utf8(inspection->metadata)) return fail(E(Kind::kInvalidMetadataUtf8));
  auto metadata = parse_core_metadata(inspection->metadata);
  if (!metadata) return fail(E::malformed_metadata(metadata.error()));

  if (form.requires_python && !is_blank_text(*form.requires_python)) {
    DIDIZ_TRY_VOID(check_requires_python(*form.requires_python));
  }
  auto imports = DIDIZ_TRY(validate_upload_metadata(form, *metadata, project, **version));
  if (!inspection->missing_license_files.empty()) {
    return fail(E(Kind::kInvalidLicenseFile, inspection->missing_license_files.front(),
                  "the archive does not carry the declared file"));
  }
  std::optional<std::string> requires_python;
  if (metadata->requires_python) {
    DIDIZ_TRY_VOID(check_requires_python(*metadata->requires_python));
    requires_python = metadata->requires_python;
  } else if (form.requires_python && !is_blank_text(*form.requires_python)) {
    requires_python = form.requires_python;
  }
  auto upload_time = DIDIZ_TRY(format_upload_time(now));

  ValidatedUpload result;
  result.sha256 = staged.content->sha256_hex();
  result.file.filename = *form.filename;
  result.file.url = core::text::build_file_url_path(route, result.sha256, *form.filename);
  result.file.hashes.emplace("sha256", result.sha256);
  result.file.requires_python = std::move(requires_python);
  result.file.size = staged.content->size();
  result.file.upload_time = std::move(upload_time);
  result.imports = std::move(imports);
  result.version = std::move(*form.version);
  result.project = std::move(project);
  result.filename = std::move(*form.filename);
  result.metadata = std::move(inspection->metadata);
  result.attestations = std::move(form.attestations);
  result.content = std::move(staged.content);
  result.upload_time = now;
  return result;
}

std::expected<std::string, std::variant<DigestMismatch, core::Error>> read_local_distribution_metadata(
    std::string_view filename, const std::filesystem::path& path, std::string_view expected_sha256) {
  using Failure = std::variant<DigestMismatch, core::Error>;
  core::crypto::Hasher hasher(core::crypto::HashAlgorithm::kSha256);
  auto st = stream_file(path, [&](std::string_view piece) { hasher.update(piece); });
  if (!st) return std::unexpected(Failure(st.error()));
  if (hasher.finish_hex() != expected_sha256) return std::unexpected(Failure(DigestMismatch{}));
  auto parsed = parse_distribution_filename(filename);
  if (!parsed) return std::unexpected(Failure(core::Error(parsed.error().message())));
  auto inspection = kInspectors[static_cast<std::size_t>(parsed->kind)](filename, path);
  if (!inspection) return std::unexpected(Failure(core::Error(inspection.error().message())));
  return std::move(inspection->metadata);
}

}  // namespace didiz::pypi
