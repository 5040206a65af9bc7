#include "ecosystem/pypi/store/page_metadata.hpp"

#include <set>

#include "core/text/ascii_case.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && core::text::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

storage::meta::MetaResult<std::map<std::string, std::string>> load_page_metadata_records(
    const storage::meta::MetaStore& store, std::span<const IncomingFile> files) {
  std::set<std::string> digests;
  for (const IncomingFile& file : files) {
    if (!ends_with_ignoring_case(file.filename, ".whl") && !ends_with_ignoring_case(file.filename, ".tar.gz")) continue;
    if (file.core_metadata.kind != MetadataMarker::Kind::NotAvailable ||
        file.dist_info_metadata.kind != MetadataMarker::Kind::NotAvailable) {
      continue;
    }
    if (auto it = file.hashes.find("sha256"); it != file.hashes.end()) digests.insert(it->second);
  }
  std::map<std::string, std::string> out;
  if (digests.empty()) return out;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(storage::meta::tables::kDriverKv));
  if (!table) return out;
  for (const std::string& digest : digests) {
    const std::string key = metadata_record_key(digest);
    auto value = DIDIZ_TRY(table->get(key));
    if (!value) continue;
    out.emplace(digest, std::string(DIDIZ_TRY(storage::meta::decode_driver_record_text(key, *value))));
  }
  return out;
}

}  // namespace didiz::pypi
