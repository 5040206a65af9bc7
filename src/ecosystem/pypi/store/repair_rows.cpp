#include "ecosystem/pypi/store/repair_rows.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"
#include "ecosystem/pypi/store/check_rules.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/overrides.hpp"
#include "ecosystem/pypi/store/provenance_reference.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"

namespace didiz::pypi {

namespace {

constexpr std::string_view kRemove = "remove";
constexpr std::string_view kReportOnly = "report-only";
constexpr std::string_view kUnknownOwner = "row ownership is unknown; inspect or restore it";
constexpr std::string_view kNotDerivable =
    "record is not derivable; restore it from backup or retire it through the normal delete workflow";

std::optional<std::string_view> text_of(std::string_view value) {
  if (!core::text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

bool insert_sorted(std::vector<std::string>& names, const std::string& name) {
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it != names.end() && *it == name) return false;
  names.insert(it, name);
  return true;
}

class Classifier {
 public:
  explicit Classifier(RepairIndexNames names) : names_(std::move(names)) {}

  void classify(char kind, const RepairRow& row) {
    std::string_view rest = std::string_view(row.key).substr(kPypiKindPrefixSize);
    switch (kind) {
      case kCachedPageRowKind: return index_page(row, rest);
      case kFileUrlRowKind:
      case kPublicationRowKind: return derived(kind, row, rest);
      case kMetadataRowKind: return metadata(row, rest);
      case kProjectRowKind: return project(rest, row.value);
      case kUploadRowKind: return upload(rest, row.value);
      case kOverrideRowKind: return override_row(rest, row.value);
      case kProvenanceRowKind: return provenance(rest, row.value);
      default: return;
    }
  }

  std::vector<RepairFinding> take() { return std::move(findings_); }

 private:
  void add(char kind, std::string_view rest, std::string_view message, RowRepair repair) {
    const bool removes = repair.kind != RowRepair::Kind::kReportOnly;
    findings_.push_back(RepairFinding{repair_key_text(rest), std::string(message), std::move(repair),
                                      check_family_label(kind), removes ? kRemove : kReportOnly});
  }
  void report_only(char kind, std::string_view rest, std::string_view message) { add(kind, rest, message, {}); }

  void index_page(const RepairRow& row, std::string_view rest) {
    auto page = CachedIndex::decode(row.value);
    if (page && deserialize_incoming_detail(page->body)) return;
    const bool proxy_owned = std::any_of(names_.proxy.begin(), names_.proxy.end(), [&](const std::string& n) {
      return rest.size() > n.size() + 1 && rest.starts_with(n) && rest[n.size()] == '/';
    });
    if (proxy_owned) {
      add(kCachedPageRowKind, rest, "remove unreadable cached page; refetch the project",
          RowRepair{RowRepair::Kind::kRemoveCachedPage, row.key, {}, {}});
    } else {
      report_only(kCachedPageRowKind, rest, kUnknownOwner);
    }
  }

  void derived(char kind, const RepairRow& row, std::string_view rest) {
    const auto owner = resolve_row_owner(rest, names_);
    const auto text = text_of(row.value);
    bool usable = false;
    if (kind == kFileUrlRowKind) {
      usable = text && text->find('\n') != std::string_view::npos && file_url_key_names_digest(rest, owner);
      if (!usable && !owner && !has_three_key_parts(rest)) {
        add(kind, rest, "remove legacy or malformed cache locator with no publication owner",
            RowRepair{RowRepair::Kind::kDeleteRow, row.key, {}, {}});
        return;
      }
    } else {
      usable = text && parse_publication_record(*text).kind != PublicationReference::Kind::kInvalid;
    }
    if (usable) return;
    if (!owner) return report_only(kind, rest, kUnknownOwner);
    report_only(kind, rest,
                owner->proxy ? "cached row is not safely derivable; refetch the project or restore the row"
                             : "hosted row is not derivable; restore it from backup or retire it through the normal "
                               "delete workflow");
  }

  static bool file_url_key_names_digest(std::string_view rest, const std::optional<RowOwner>& owner) {
    if (owner) {
      const std::size_t slash = owner->remainder.rfind('/');
      return slash != std::string_view::npos && slash > 0 && is_hex_digest(owner->remainder.substr(slash + 1));
    }
    auto parts = split_three_key_parts(rest);
    return parts && is_hex_digest(parts->rest);
  }

  void metadata(const RepairRow& row, std::string_view rest) {
    const auto text = text_of(row.value);
    const bool key_ok = is_hex_digest(rest);
    if (key_ok && text && is_hex_digest(*text)) return;
    if (key_ok) {
      return report_only(kMetadataRowKind, rest,
                         "metadata digest is not derivable; restore the row or rebuild metadata from the artifact");
    }
    add(kMetadataRowKind, rest, "remove unusable row with an invalid artifact digest",
        RowRepair{RowRepair::Kind::kDeleteRow, row.key, {}, {}});
  }

  void project(std::string_view rest, std::string_view value) {
    const std::size_t slash = rest.find('/');
    const auto text = text_of(value);
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size() && text && !text->empty()) return;
    const auto owner = resolve_row_owner(rest, names_);
    if (!owner) return report_only(kProjectRowKind, rest, "invalid project key; inspect or restore the row");
    if (!owner->proxy) {
      return report_only(kProjectRowKind, rest, "hosted project name is not derivable; restore it from backup");
    }
    add(kProjectRowKind, rest, "remove corrupt cached project row; refetch the project",
        RowRepair{RowRepair::Kind::kRemoveCachedProject, {}, std::string(owner->index), std::string(owner->remainder)});
  }

  void upload(std::string_view rest, std::string_view value) {
    if (has_three_key_parts(rest)) {
      auto record = deserialize_uploaded(value);
      if (record && record->file.hashes.contains("sha256")) return;
    }
    report_only(kUploadRowKind, rest, kNotDerivable);
  }

  void override_row(std::string_view rest, std::string_view value) {
    const auto text = text_of(value);
    if (text && has_three_key_parts(rest) && decode_file_override(rest, *text)) return;
    report_only(kOverrideRowKind, rest, kNotDerivable);
  }

  void provenance(std::string_view rest, std::string_view value) {
    const auto text = text_of(value);
    if (text && provenance_reference_digest(*text)) return;
    report_only(kProvenanceRowKind, rest, kNotDerivable);
  }

  RepairIndexNames names_;
  std::vector<RepairFinding> findings_;
};

}  // namespace

RepairIndexNames repair_index_names(std::span<const config::resolve::ResolvedIndex> indexes) {
  RepairIndexNames names;
  for (const auto& index : indexes) {
    if (index.ecosystem != "pypi") continue;
    if (std::holds_alternative<config::resolve::UpstreamBackedIndex>(index.kind)) insert_sorted(names.proxy, index.name);
    if (std::holds_alternative<config::resolve::HostedIndex>(index.kind)) insert_sorted(names.hosted, index.name);
  }
  return names;
}

std::optional<RowOwner> resolve_row_owner(std::string_view rest, const RepairIndexNames& names) {
  std::optional<RowOwner> best;
  auto consider = [&](const std::vector<std::string>& list, bool proxy) {
    for (const auto& n : list) {
      if (rest.size() > n.size() + 1 && rest.starts_with(n) && rest[n.size()] == '/' &&
          (!best || n.size() > best->index.size())) {
        best = RowOwner{rest.substr(0, n.size()), rest.substr(n.size() + 1), proxy};
      }
    }
  };
  consider(names.proxy, true);
  consider(names.hosted, false);
  return best;
}

std::string repair_key_text(std::string_view rest) {
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    auto cp = core::text::decode_utf8(rest);
    if (!cp) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(rest.front()));
      rest.remove_prefix(1);
      continue;
    }
    rest.remove_prefix(cp->length);
    switch (cp->value) {
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\'': out += "\\'"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (cp->value >= 0x20 && cp->value <= 0x7e) {
          out.push_back(static_cast<char>(cp->value));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp->value));
        }
    }
  }
  return out;
}

std::vector<RepairFinding> plan_row_repairs(const RepairInventory& inventory,
                                            std::span<const config::resolve::ResolvedIndex> indexes) {
  Classifier classifier(repair_index_names(indexes));
  for (std::size_t i = 0; i < kRepairFamilies.size(); ++i) {
    for (const auto& row : inventory.families[i]) classifier.classify(kRepairFamilies[i], row);
  }
  auto findings = classifier.take();
  std::stable_sort(findings.begin(), findings.end(), [](const RepairFinding& a, const RepairFinding& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.key_text < b.key_text;
  });
  return findings;
}

}  // namespace didiz::pypi
