#include "ecosystem/pypi/archive/record.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "archive/names.hpp"
#include "core/crypto/hasher.hpp"
#include "core/text/base64.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/archive/inspection.hpp"
#include "ecosystem/pypi/archive/record_csv.hpp"

namespace didiz::pypi {

using archive::ArchiveError;
using archive::ArchiveResult;

namespace {

struct RecordEntry {
  std::string hash;
  std::string size;
};

std::optional<std::uint64_t> parse_record_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return detail::parse_decimal_u64(text);
}

std::optional<core::crypto::HashAlgorithm> record_hash_algorithm(std::string_view name) {
  if (name == "sha256") return core::crypto::HashAlgorithm::kSha256;
  if (name == "sha384") return core::crypto::HashAlgorithm::kSha384;
  if (name == "sha512") return core::crypto::HashAlgorithm::kSha512;
  return std::nullopt;
}

// Equal lengths and bytes, comparing over the longer length without stopping
// at the first difference.
bool digests_equal(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

ArchiveResult<std::string> hash_member(const archive::ZipArchive& zip, const archive::ZipEntry& entry,
                                       core::crypto::HashAlgorithm algorithm) {
  auto reader = DIDIZ_TRY(zip.open_entry(entry));
  core::crypto::Hasher hasher(algorithm);
  std::array<char, 16384> buffer;
  for (;;) {
    auto n = DIDIZ_TRY(reader->read(buffer));
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), n));
  }
  return hasher.finish();
}

}  // namespace

ArchiveResult<void> check_record_size(std::string_view path, std::string_view size_text, std::uint64_t member_size) {
  if (size_text.empty()) return {};
  auto value = parse_record_size(size_text);
  if (!value) {
    return std::unexpected(invalid_wheel(fmt::format("RECORD entry {} has invalid size {}", path, size_text)));
  }
  if (*value != member_size) {
    return std::unexpected(invalid_wheel(
        fmt::format("RECORD entry {} has size {}, but archive member is {} bytes", path, *value, member_size)));
  }
  return {};
}

ArchiveResult<void> parse_wheel_record(const archive::ZipArchive& zip, const WheelMembers& members,
                                       std::string_view record_bytes, std::string_view record_path,
                                       std::string_view dist_info_dir) {
  std::map<std::string, RecordEntry, std::less<>> table;
  std::optional<ArchiveError> row_error;
  auto read = read_record_csv(record_bytes, [&](std::vector<std::string>& fields) {
    if (fields.size() != 3) {
      row_error = invalid_wheel("RECORD rows must contain path, hash, and size");
      return false;
    }
    auto path = archive::normalize_member_path(fields[0]);
    if (!path) {
      row_error = path.error();
      return false;
    }
    auto [it, inserted] = table.try_emplace(std::move(*path), RecordEntry{std::move(fields[1]), std::move(fields[2])});
    if (!inserted) {
      row_error = invalid_wheel(fmt::format("RECORD contains duplicate entry for {}", it->first));
      return false;
    }
    return true;
  });
  if (!read) return std::unexpected(invalid_wheel(fmt::format("invalid RECORD CSV: {}", read.error().message())));
  if (row_error) return std::unexpected(*row_error);
  if (table.empty()) return std::unexpected(invalid_wheel("RECORD is empty"));

  const std::string jws = fmt::format("{}/RECORD.jws", dist_info_dir);
  const std::string p7s = fmt::format("{}/RECORD.p7s", dist_info_dir);
  auto is_signature = [&](std::string_view path) { return path == jws || path == p7s; };

  for (const auto& [path, entry] : table) {
    if (is_signature(path)) {
      return std::unexpected(
          invalid_wheel(fmt::format("deprecated signature file {} must not be listed in RECORD", path)));
    }
    auto member = members.find(path);
    if (member == members.end()) {
      return std::unexpected(invalid_wheel(fmt::format("RECORD entry {} is not present in the archive", path)));
    }
    if (path == record_path) {
      if (!entry.hash.empty()) return std::unexpected(invalid_wheel("RECORD must not contain a hash for itself"));
      if (auto st = check_record_size(path, entry.size, member->second.uncompressed_size); !st) return st;
    }
  }
  if (!table.contains(record_path)) {
    return std::unexpected(invalid_wheel(fmt::format("RECORD is missing entry for {}", record_path)));
  }

  for (const auto& [path, member] : members) {
    if (path == record_path || is_signature(path)) continue;
    auto found = table.find(path);
    if (found == table.end()) {
      return std::unexpected(invalid_wheel(fmt::format("RECORD is missing entry for {}", path)));
    }
    const RecordEntry& entry = found->second;
    if (auto st = check_record_size(path, entry.size, member.uncompressed_size); !st) return st;
    const std::size_t eq = entry.hash.find('=');
    if (eq == std::string::npos) {
      return std::unexpected(invalid_wheel(fmt::format("RECORD entry {} is missing hash algorithm", path)));
    }
    const std::string_view algorithm_name = std::string_view(entry.hash).substr(0, eq);
    const std::string_view value = std::string_view(entry.hash).substr(eq + 1);
    if (value.empty()) {
      return std::unexpected(invalid_wheel(fmt::format("RECORD entry {} is missing hash value", path)));
    }
    auto expected = core::text::base64_decode(value, core::text::Base64Alphabet::kUrlSafe,
                                              core::text::Base64Padding::kForbidden);
    if (!expected) {
      return std::unexpected(invalid_wheel(
          fmt::format("RECORD entry {} has invalid base64 hash: {}", path, expected.error().message())));
    }
    // The member is opened before the algorithm is judged, so an unreadable
    // member is reported as such whatever its listed algorithm.
    DIDIZ_TRY_VOID(zip.data_offset(member));
    auto algorithm = record_hash_algorithm(algorithm_name);
    if (!algorithm) {
      return std::unexpected(invalid_wheel(fmt::format(
          "RECORD entry {} uses unsupported hash algorithm {}; expected sha256, sha384, or sha512", path,
          algorithm_name)));
    }
    auto actual = DIDIZ_TRY(hash_member(zip, member, *algorithm));
    if (!digests_equal(*expected, actual)) {
      return std::unexpected(invalid_wheel(fmt::format("RECORD hash mismatch for {}", path)));
    }
  }
  return {};
}

}  // namespace didiz::pypi
