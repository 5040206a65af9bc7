// Fuzzes the backup manifest reader and the checks that guard its member paths
// before a restore uses them. What the reader accepts must write back to text
// that reads to the same manifest; a manifest that passes the checks names only
// the fixed member paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/meta/backup_manifest.hpp"

namespace meta = didiz::storage::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto manifest = meta::parse_backup_manifest(input);
  if (!manifest) return 0;
  auto again = meta::parse_backup_manifest(meta::format_backup_manifest(*manifest));
  if (!again || !(*again == *manifest)) std::abort();
  if (meta::check_backup_manifest(*manifest)) {
    if (manifest->config.path != meta::kBackupConfigPath || manifest->metadata.path != meta::backup_metadata_path() ||
        manifest->blob_index.file.path != meta::kBackupBlobIndexPath) {
      std::abort();
    }
  }
  return 0;
}
