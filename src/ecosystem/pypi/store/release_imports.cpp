#include "ecosystem/pypi/store/release_imports.hpp"

#include <algorithm>
#include <limits>

#include "core/quote.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/version.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

MetaError precondition(std::string text) { return MetaError::driver_precondition(text); }

std::string corrupt_summary(std::string_view key, std::string_view what) {
  return "corrupt release import constraint " + core::debug_quote(key) + ": " + std::string(what);
}

MetaResult<std::string> normalized_release(std::string_view version) {
  auto release = normalize_release_version(version);
  if (!release) return std::unexpected(precondition("invalid uploaded release version " + std::string(version)));
  return std::move(*release);
}

// The names of a set, without the private flag.
bool shares_a_name(const std::optional<ImportEntrySet>& a, const std::optional<ImportEntrySet>& b) {
  if (!a || !b) return false;
  for (const auto& x : *a) {
    for (const auto& y : *b) {
      if (x.name == y.name) return true;
    }
  }
  return false;
}

}  // namespace

std::string release_imports_key(std::string_view index, std::string_view project, std::string_view release) {
  return pypi_row_key(kReleaseImportsRowKind, {index, project, release});
}

std::string release_imports_marker_key(std::string_view index, std::string_view project) {
  return pypi_row_key(kReleaseImportsMarkerKind, {index, project});
}

MetaResult<std::optional<ImportProjection>> decode_import_projection(std::string_view text) {
  auto projection = deserialize_import_projection(text);
  if (!projection) return std::unexpected(precondition("corrupt uploaded record: " + projection.error().display()));
  if (projection->trashed.present) return std::optional<ImportProjection>();
  return std::optional<ImportProjection>(std::move(*projection));
}

bool declarations_equal(const ImportDeclarations& a, const ImportDeclarations& b) { return a == b; }

MetaResult<ReleaseImports> read_release_import_constraint(DriverTransaction& txn, std::string_view key) {
  auto row = DIDIZ_TRY(txn.get(key));
  if (!row) return ReleaseImports{};
  auto text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, *row));
  auto summary = deserialize_release_imports(text);
  if (!summary) return std::unexpected(precondition(corrupt_summary(key, summary.error().display())));
  std::uint64_t sum = 0;
  const auto& buckets = summary->declarations;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) {
      repeated = declarations_equal(buckets[j].declaration, buckets[i].declaration);
    }
    if (buckets[i].count == 0 || repeated) {
      return std::unexpected(precondition(corrupt_summary(key, "invalid declaration buckets")));
    }
    if (buckets[i].count > kMax - sum) {
      return std::unexpected(precondition(corrupt_summary(key, "declaration count overflowed")));
    }
    sum += buckets[i].count;
  }
  if (summary->unclassified > kMax - sum)
    return std::unexpected(precondition(corrupt_summary(key, "count overflowed")));
  if (sum + summary->unclassified != summary->live) {
    return std::unexpected(precondition(corrupt_summary(key, "counts do not match live rows")));
  }
  return std::move(*summary);
}

MetaStatus write_release_import_constraint(DriverTransaction& txn, std::string_view key,
                                           const ReleaseImports& summary) {
  DIDIZ_TRY_VOID(txn.put(key, serialize_release_imports(summary)));
  return {};
}

MetaStatus add_release_import_file(DriverTransaction& txn, std::string_view index, std::string_view project,
                                   const ImportProjection& projection) {
  const std::string release = DIDIZ_TRY(normalized_release(projection.version));
  const std::string key = release_imports_key(index, project, release);
  ReleaseImports summary = DIDIZ_TRY(read_release_import_constraint(txn, key));
  if (summary.live == kMax) {
    return std::unexpected(
        precondition("release import constraint " + core::debug_quote(key) + " overflowed live count"));
  }
  ++summary.live;
  if (!projection.imports) {
    ++summary.unclassified;
  } else {
    auto& buckets = summary.declarations;
    auto it = std::find_if(buckets.begin(), buckets.end(), [&](const DeclarationBucket& b) {
      return declarations_equal(b.declaration, *projection.imports);
    });
    if (it != buckets.end()) {
      ++it->count;
    } else {
      buckets.push_back(DeclarationBucket{*projection.imports, 1});
    }
  }
  return write_release_import_constraint(txn, key, summary);
}

MetaStatus remove_release_import_file(ReleaseImports& summary, std::string_view key,
                                      const ImportProjection& projection) {
  const std::string quoted = core::debug_quote(key);
  if (summary.live == 0) {
    return std::unexpected(precondition("release import constraint " + quoted + " underflowed live count"));
  }
  if (!projection.imports) {
    if (summary.unclassified == 0) {
      return std::unexpected(precondition("release import constraint " + quoted + " underflowed unclassified count"));
    }
    --summary.live;
    --summary.unclassified;
    return {};
  }
  auto& buckets = summary.declarations;
  auto it = std::find_if(buckets.begin(), buckets.end(), [&](const DeclarationBucket& b) {
    return declarations_equal(b.declaration, *projection.imports);
  });
  if (it == buckets.end()) {
    return std::unexpected(precondition("release import constraint " + quoted + " misses a declaration bucket"));
  }
  --summary.live;
  if (--it->count == 0) buckets.erase(it);
  return {};
}

std::expected<void, ReleaseImportRejection> check_release_import_declarations(
    const ReleaseImports& summary, std::string_view release, const std::optional<ImportDeclarations>& declarations) {
  const std::string prefix = "release import declarations for " + std::string(release);
  auto reject = [](std::string m) { return std::unexpected(ReleaseImportRejection{std::move(m)}); };
  if (summary.unclassified > 0) {
    return reject(prefix + " are incomplete: " + std::to_string(summary.unclassified) + " unclassified artifact(s)");
  }
  if (!declarations) return reject(prefix + " are incomplete");
  const auto* file_v1 = std::get_if<ImportsV1>(&*declarations);
  for (const auto& bucket : summary.declarations) {
    const auto* d_v1 = std::get_if<ImportsV1>(&bucket.declaration);
    if ((d_v1 == nullptr) != (file_v1 == nullptr)) {
      return reject(prefix + " are incomplete because an artifact uses metadata before 2.5");
    }
    if (d_v1 == nullptr) continue;
    if (shares_a_name(d_v1->exclusive, file_v1->shared) || shares_a_name(d_v1->shared, file_v1->exclusive)) {
      return reject(prefix + " declare an import as both exclusive and shared");
    }
    if (!declarations_equal(bucket.declaration, *declarations)) return reject(prefix + " are inconsistent");
  }
  return {};
}

MetaStatus ensure_release_imports_initialized(DriverTransaction& txn, std::string_view index,
                                              std::string_view project) {
  const std::string marker = release_imports_marker_key(index, project);
  auto row = DIDIZ_TRY(txn.get(marker));
  if (row && row->empty()) return {};
  auto uploads = DIDIZ_TRY(txn.scan_prefix_after(pypi_row_prefix(kUploadRowKind, {index, project}), std::nullopt, 1));
  if (!uploads.empty()) {
    return std::unexpected(precondition("release import initialization for " + std::string(index) + "/" +
                                        std::string(project) + " is incomplete"));
  }
  DIDIZ_TRY_VOID(txn.put(marker, ""));
  return {};
}

MetaResult<bool> release_imports_initialized(const storage::meta::MetaStore& store, std::string_view index,
                                             std::string_view project) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(storage::meta::tables::kDriverKv));
  if (!table) return false;
  auto row = DIDIZ_TRY(table->get(release_imports_marker_key(index, project)));
  return row.has_value() && row->empty();
}

std::expected<void, ReleaseImportFailure> sync_release_imports_for_upload_row(
    DriverTransaction& txn, std::string_view index, std::string_view project,
    const std::optional<std::string>& old_text, std::string_view new_text, bool check) {
  DIDIZ_TRY_VOID(ensure_release_imports_initialized(txn, index, project));
  auto next = DIDIZ_TRY(decode_import_projection(new_text));
  std::optional<ImportProjection> previous;
  std::optional<std::string> previous_release;
  if (old_text) {
    previous = DIDIZ_TRY(decode_import_projection(*old_text));
    if (previous) previous_release = DIDIZ_TRY(normalized_release(previous->version));
  }
  if (next && check) {
    const std::string release = DIDIZ_TRY(normalized_release(next->version));
    const std::string key = release_imports_key(index, project, release);
    if (previous && previous_release == release) {
      const bool unchanged = previous->imports == next->imports;
      if (!unchanged) {
        ReleaseImports summary = DIDIZ_TRY(read_release_import_constraint(txn, key));
        DIDIZ_TRY_VOID(remove_release_import_file(summary, key, *previous));
        DIDIZ_TRY_VOID(check_release_import_declarations(summary, release, next->imports));
      }
    } else {
      ReleaseImports summary = DIDIZ_TRY(read_release_import_constraint(txn, key));
      DIDIZ_TRY_VOID(check_release_import_declarations(summary, release, next->imports));
    }
  }
  if (previous) {
    const std::string key = release_imports_key(index, project, *previous_release);
    ReleaseImports summary = DIDIZ_TRY(read_release_import_constraint(txn, key));
    DIDIZ_TRY_VOID(remove_release_import_file(summary, key, *previous));
    if (summary.live == 0) {
      DIDIZ_TRY_VOID(txn.remove(key));
    } else {
      DIDIZ_TRY_VOID(write_release_import_constraint(txn, key, summary));
    }
  }
  if (next) DIDIZ_TRY_VOID(add_release_import_file(txn, index, project, *next));
  return {};
}

}  // namespace didiz::pypi
