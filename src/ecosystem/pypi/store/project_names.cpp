#include "ecosystem/pypi/store/project_names.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "core/try.hpp"
#include "ecosystem/pypi/store/catalog.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::Table;
namespace tables = storage::meta::tables;

namespace {

// A signed decimal: an optional single sign, then at least one digit.
std::optional<std::int64_t> parse_counter(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Parsed with its sign so that the most negative value fits.
  std::string signed_text = negative ? "-" : "";
  signed_text.append(digits);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

MetaStatus collect_names(const Table& table, std::string_view prefix, std::set<std::string>& names) {
  return table.scan_prefix(prefix, [&](std::string_view key, std::string_view) {
    names.emplace(key.substr(prefix.size()));
    return true;
  });
}

}  // namespace

MetaStatus collect_non_positive_rows(const Table& table, std::string_view prefix, std::set<std::string>& names) {
  return table.scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
    auto text = storage::meta::decode_driver_record_text(key, value);
    if (!text) return true;
    const std::size_t lf = text->find('\n');
    if (lf == std::string_view::npos || lf == 0) return true;
    auto counter = parse_counter(text->substr(0, lf));
    if (counter && *counter <= 0) names.emplace(key.substr(prefix.size()));
    return true;
  });
}

MetaResult<std::vector<std::string>> list_index_projects(const MetaStore& store, std::string_view index) {
  std::vector<std::string> out;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return out;

  const std::string projects_prefix = pypi_row_prefix(kProjectRowKind, {index});
  auto catalog_row = DIDIZ_TRY(table->get(pypi_row_key(kCatalogStateRowKind, {index})));
  auto state = deserialize_catalog_state(catalog_row ? std::optional<std::string_view>(*catalog_row) : std::nullopt);
  if (!state) return std::unexpected(MetaError::decode(state.error().display()));
  std::optional<std::string> generation_prefix;
  if (state->active) {
    generation_prefix =
        pypi_row_prefix(kCatalogProjectRowKind, {index, fmt::format("{:020}", state->active->generation)});
  }

  std::set<std::string> excluded;
  DIDIZ_TRY_VOID(collect_names(*table, pypi_row_prefix(kMissingProjectRowKind, {index}), excluded));
  DIDIZ_TRY_VOID(collect_non_positive_rows(*table, pypi_row_prefix(kProjectCountersRowKind, {index}), excluded));

  std::map<std::string, std::string> named;
  std::optional<MetaError> failure;
  auto text_of = [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
    auto text = storage::meta::decode_driver_record_text(key, value);
    if (!text) {
      failure = std::move(text.error());
      return std::nullopt;
    }
    return std::string(*text);
  };
  DIDIZ_TRY_VOID(table->scan_prefix(projects_prefix, [&](std::string_view key, std::string_view value) {
    std::string name(key.substr(projects_prefix.size()));
    if (excluded.contains(name)) return true;
    auto text = text_of(key, value);
    if (!text) return false;
    named.insert_or_assign(std::move(name), std::move(*text));
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  if (generation_prefix) {
    DIDIZ_TRY_VOID(table->scan_prefix(*generation_prefix, [&](std::string_view key, std::string_view value) {
      const std::string name(key.substr(generation_prefix->size()));
      if (excluded.contains(name)) return true;
      if (auto it = named.find(name); it != named.end()) {
        // The project row's text wins over the catalog's.
        out.push_back(std::move(it->second));
        named.erase(it);
        return true;
      }
      auto text = text_of(key, value);
      if (!text) return false;
      out.push_back(std::move(*text));
      return true;
    }));
    if (failure) return std::unexpected(std::move(*failure));
  }
  for (auto& [name, text] : named) out.push_back(std::move(text));
  std::stable_sort(out.begin(), out.end());
  return out;
}

MetaStatus collect_cached_page_projects(const MetaStore& store, std::string_view index,
                                        std::set<std::string>& names) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return {};
  const std::string prefix = pypi_kind_prefix(kCachedPageRowKind);
  return table->scan_prefix(prefix, [&](std::string_view key, std::string_view) {
    std::string_view rest = key.substr(prefix.size());
    if (rest.size() > index.size() + 1 && rest.starts_with(index) && rest[index.size()] == '/') {
      const std::string_view name = rest.substr(index.size() + 1);
      if (name.find('/') == std::string_view::npos) names.emplace(name);
    }
    return true;
  });
}

MetaResult<std::optional<std::string>> load_project_record(const MetaStore& store, std::string_view index,
                                                           std::string_view project) {
  const std::string key = project_row_key(index, project);
  auto value = DIDIZ_TRY(store.read_driver_record(key));
  if (!value) return std::nullopt;
  return std::string(DIDIZ_TRY(storage::meta::decode_driver_record_text(key, *value)));
}

}  // namespace didiz::pypi
