#include "ecosystem/pypi/store/check_rules.hpp"

#include "core/text/hex.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/overrides.hpp"
#include "ecosystem/pypi/store/provenance_reference.hpp"
#include "ecosystem/pypi/store/row_key.hpp"

namespace didiz::pypi {

namespace {

const std::optional<std::string> kPass;

std::optional<std::string> invalid_record() { return std::string("invalid record"); }

}  // namespace

std::string_view check_family_label(char kind) {
  switch (kind) {
    case kCachedPageRowKind: return "index";
    case kFileUrlRowKind: return "file-url";
    case kMetadataRowKind: return "pep658";
    case kPublicationRowKind: return "publication";
    case kProjectRowKind: return "project";
    case kUploadRowKind: return "upload";
    case kOverrideRowKind: return "override";
    case kProvenanceRowKind: return "provenance";
    default: return "";
  }
}

std::vector<std::string> checked_index_names(std::span<const config::resolve::ResolvedIndex> indexes) {
  std::vector<std::string> names;
  for (const auto& index : indexes) {
    if (index.ecosystem == "pypi" && !std::holds_alternative<config::resolve::VirtualIndex>(index.kind)) {
      names.push_back(index.name);
    }
  }
  return names;
}

std::optional<std::pair<std::string_view, std::string_view>> split_checked_index_key(
    std::string_view rest, std::span<const std::string> names) {
  const std::string* best = nullptr;
  for (const auto& name : names) {
    if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '/' &&
        (!best || name.size() >= best->size())) {
      best = &name;
    }
  }
  if (!best) return std::nullopt;
  return std::pair{rest.substr(0, best->size()), rest.substr(best->size() + 1)};
}

bool is_hex_digest(std::string_view text) { return text.size() == 64 && core::text::is_lowercase_hex(text); }

std::optional<std::string> check_index_page_row(std::string_view value) {
  auto page = CachedIndex::decode(value);
  if (!page) return page.error().display();
  if (!deserialize_incoming_detail(page->body)) return std::string("invalid project detail");
  return kPass;
}

std::optional<std::string> check_file_url_row(std::string_view rest, std::string_view text,
                                              std::span<const std::string> names) {
  bool key_ok = false;
  if (auto split = split_checked_index_key(rest, names)) {
    std::string_view remainder = split->second;
    const std::size_t slash = remainder.find('/');
    key_ok = slash != std::string_view::npos && slash > 0 && is_hex_digest(remainder.substr(slash + 1));
  } else {
    auto parts = split_three_key_parts(rest);
    key_ok = parts && is_hex_digest(parts->rest);
  }
  if (!key_ok || text.find('\n') == std::string_view::npos) return invalid_record();
  return kPass;
}

std::optional<std::string> check_metadata_row(std::string_view rest, std::string_view text) {
  if (!is_hex_digest(rest) || !is_hex_digest(text)) return invalid_record();
  return kPass;
}

std::optional<std::string> check_publication_row(std::string_view text) {
  if (parse_publication_record(text).kind == PublicationReference::Kind::kInvalid) return invalid_record();
  return kPass;
}

std::optional<std::string> check_project_row(std::string_view rest, std::string_view text) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() || text.empty()) {
    return invalid_record();
  }
  return kPass;
}

std::optional<std::string> check_override_row(std::string_view rest, std::string_view text) {
  if (!has_three_key_parts(rest)) return std::string("invalid key");
  if (auto decoded = decode_file_override(rest, text); !decoded) return decoded.error().text();
  return kPass;
}

std::optional<std::string> check_provenance_row(std::string_view text) {
  if (!provenance_reference_digest(text)) return invalid_record();
  return kPass;
}

}  // namespace didiz::pypi
