#include "ecosystem/pypi/store/blob_refs.hpp"

#include <optional>
#include <string_view>

#include "core/quote.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/check_rules.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/page_digests.hpp"
#include "ecosystem/pypi/store/provenance_reference.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaStore;
namespace tables = storage::meta::tables;

namespace {

constexpr char kReferenceKinds[] = {kFileUrlRowKind, kMetadataRowKind, kPublicationRowKind, kUploadRowKind,
                                    kProvenanceRowKind};

PypiStoreError failure(std::string text) { return PypiStoreError{std::move(text)}; }

// Where the rows come from decides a few answers: the store scan skips
// file-URL keys it cannot split and names rows by their key rest; the walk
// over rows in memory refuses them and names rows by their full key.
enum class Source : std::uint8_t { kStore, kMemory };

PypiStoreResult<std::string_view> value_text(Source source, std::string_view key, std::string_view value) {
  if (source == Source::kStore) {
    auto text = storage::meta::decode_driver_record_text(key, value);
    if (!text) return std::unexpected(failure(text.error().text()));
    return *text;
  }
  if (!core::text::is_valid_utf8(value)) return std::unexpected(failure("invalid UTF-8 in the value of driver record " + core::debug_quote(key)));
  return value;
}

PypiStoreResult<void> add_references(Source source, char kind, std::string_view key, std::string_view value,
                                     std::set<std::string>& digests) {
  const std::string_view rest = key.substr(kPypiKindPrefixSize);
  const std::string_view named = source == Source::kStore ? rest : key;
  switch (kind) {
    case kFileUrlRowKind: {
      auto parts = split_three_key_parts(rest);
      if (!parts) {
        if (source == Source::kStore) return {};
        return std::unexpected(failure("invalid file URL record " + core::debug_quote(rest)));
      }
      const std::string_view text = DIDIZ_TRY(value_text(source, key, value));
      if (!is_hex_digest(parts->rest) || text.find('\n') == std::string_view::npos) {
        return std::unexpected(failure("invalid file URL record for " + std::string(parts->index) + "/" +
                                       std::string(parts->project) + " digest " + core::debug_quote(parts->rest)));
      }
      digests.emplace(parts->rest);
      return {};
    }
    case kMetadataRowKind: {
      const std::string_view text = DIDIZ_TRY(value_text(source, key, value));
      if (source == Source::kMemory) {
        if (!is_hex_digest(rest) || !is_hex_digest(text)) {
          return std::unexpected(failure("invalid PEP 658 metadata record " + core::debug_quote(rest)));
        }
      } else if (!is_hex_digest(rest)) {
        return std::unexpected(failure("invalid PEP 658 wheel digest " + core::debug_quote(rest)));
      } else if (!is_hex_digest(text)) {
        return std::unexpected(failure("invalid PEP 658 metadata digest " + core::debug_quote(text)));
      }
      digests.emplace(rest);
      digests.emplace(text);
      return {};
    }
    case kPublicationRowKind: {
      const std::string_view text = DIDIZ_TRY(value_text(source, key, value));
      const PublicationReference publication = parse_publication_record(text);
      if (publication.kind == PublicationReference::Kind::kInvalid) {
        return std::unexpected(failure("invalid PEP 658 publication record " + core::debug_quote(named)));
      }
      if (publication.kind == PublicationReference::Kind::kDigest) digests.emplace(publication.digest);
      return {};
    }
    case kUploadRowKind: {
      auto named_digests = upload_record_digests(value);
      if (!named_digests) return std::unexpected(failure("invalid upload record " + std::string(named)));
      digests.insert(named_digests->begin(), named_digests->end());
      return {};
    }
    case kProvenanceRowKind: {
      const std::string_view text = DIDIZ_TRY(value_text(source, key, value));
      auto digest = provenance_reference_digest(text);
      if (!digest) {
        return std::unexpected(failure("invalid provenance record for publication " + core::debug_quote(named)));
      }
      digests.emplace(*digest);
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

PypiStoreResult<std::set<std::string>> scan_pypi_blob_references(const MetaStore& store) {
  std::set<std::string> digests;
  for (const char kind : kReferenceKinds) {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    if (!table) return digests;
    std::optional<PypiStoreError> failed;
    DIDIZ_TRY_VOID(table->scan_prefix(pypi_kind_prefix(kind), [&](std::string_view key, std::string_view value) {
      if (auto added = add_references(Source::kStore, kind, key, value, digests); !added) {
        failed = std::move(added.error());
        return false;
      }
      return true;
    }));
    if (failed) return std::unexpected(std::move(*failed));
  }
  return digests;
}

PypiStoreResult<std::set<std::string>> pypi_blob_references_in_rows(const std::map<std::string, std::string>& rows) {
  std::set<std::string> digests;
  for (const auto& [key, value] : rows) {
    if (key.size() < kPypiKindPrefixSize) continue;
    const char kind = key[5];
    bool named = false;
    for (const char k : kReferenceKinds) named = named || (k == kind && key.starts_with(pypi_kind_prefix(k)));
    if (!named) continue;
    DIDIZ_TRY_VOID(add_references(Source::kMemory, kind, key, value, digests));
  }
  return digests;
}

}  // namespace didiz::pypi
