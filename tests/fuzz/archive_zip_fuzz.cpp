// Fuzzes the zip reader and the byte-range member reads: whatever the bytes,
// nothing crashes, no reader yields more than its entry declares, and the
// range functions agree with their own bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "archive/io.hpp"
#include "archive/names.hpp"
#include "archive/zip.hpp"
#include "archive/zip_range.hpp"

namespace {

using namespace didiz::archive;

void walk(std::string_view bytes) {
  MemorySource source(bytes);
  auto zip = ZipArchive::open(source);
  if (!zip) return;
  std::uint64_t budget = 1 << 22;  // decoded bytes per input, so one input stays fast
  std::uint64_t seen = 0;
  (void)zip->for_each_entry([&](ZipEntry&& e) -> ArchiveResult<bool> {
    if (++seen > 4096) return false;
    (void)normalize_member_path(e.name);
    auto reader = zip->open_entry(e);
    if (!reader) return true;
    char buf[4096];
    std::uint64_t produced = 0;
    while (budget > 0) {
      auto n = (*reader)->read(std::span<char>(buf, sizeof buf));
      if (!n || *n == 0) break;
      produced += *n;
      budget -= std::min<std::uint64_t>(budget, *n);
      if (produced > e.uncompressed_size) std::abort();  // never more than declared
    }
    return true;
  });
  (void)zip->scan_raw_names([&](std::string_view) -> ArchiveResult<bool> { return ++seen < 8192; });
}

void ranges(std::string_view bytes) {
  const auto cd = find_central_directory(bytes, bytes.size());
  if (!cd) return;
  if (cd->offset + cd->size > bytes.size() || cd->size > kZipRangeMaxBytes) std::abort();
  const std::string_view directory = bytes.substr(cd->offset, cd->size);
  // The first entry's name, as a caller would ask for it.
  std::string wanted;
  if (directory.size() >= 46) {
    const std::size_t len = static_cast<unsigned char>(directory[28]) | (static_cast<unsigned char>(directory[29]) << 8);
    wanted = std::string(directory.substr(46, len));
  }
  const auto lookup = zip_entry_name_matches(directory, wanted);
  const auto* found = std::get_if<ZipEntryFound>(&lookup);
  if (found == nullptr) return;
  const ZipCentralEntry& entry = found->entry;
  if (entry.local_header_offset >= bytes.size()) return;
  const std::string_view header = bytes.substr(entry.local_header_offset);
  auto data_at = check_zip_local_header(entry, header, header.size());
  if (!data_at || *data_at > bytes.size() || entry.compressed_size > kZipRangeMaxBytes ||
      entry.uncompressed_size > kZipRangeMaxBytes) {
    return;
  }
  auto member = read_zip_member_range(entry, bytes.substr(*data_at, entry.compressed_size));
  if (member && member->size() != entry.uncompressed_size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  walk(bytes);
  ranges(bytes);
  return 0;
}
