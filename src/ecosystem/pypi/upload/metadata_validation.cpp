#include "ecosystem/pypi/upload/metadata_validation.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/invariant.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"
#include "ecosystem/pypi/contact.hpp"
#include "ecosystem/pypi/license_expression.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/requirement.hpp"
#include "ecosystem/pypi/unicode_text.hpp"
#include "ecosystem/pypi/upload/trove_classifiers.hpp"

namespace didiz::pypi {
namespace {

using Kind = UploadValidationError::Kind;
using E = UploadValidationError;

UploadResult<void> ok() { return {}; }
std::unexpected<E> fail(E e) { return std::unexpected(std::move(e)); }
std::unexpected<E> bad_value(std::string_view field, std::string value, std::string_view reason) {
  return fail(E::invalid_metadata_value(field, std::move(value), reason));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// ---- field versions ----

struct FieldVersionRow {
  std::string_view field;
  MetadataVersion least;
  std::string_view reason;
};

std::optional<std::string> shown_value(const CoreMetadata& m, std::string_view field) {
  auto first = [](const std::vector<std::string>& v) -> std::optional<std::string> {
    if (v.empty()) return std::nullopt;
    return v.front();
  };
  if (field == "Classifier") return first(m.classifiers);
  if (field == "Maintainer") return m.maintainer;
  if (field == "Requires-Python") return m.requires_python;
  if (field == "Requires-Dist") return first(m.requires_dist);
  if (field == "Provides-Dist") return first(m.provides_dist);
  if (field == "Obsoletes-Dist") return first(m.obsoletes_dist);
  if (field == "Project-URL") {
    if (m.project_urls.empty()) return std::nullopt;
    return m.project_urls.front().first + ", " + m.project_urls.front().second;
  }
  if (field == "Description-Content-Type") return m.description_content_type;
  if (field == "Provides-Extra") return first(m.provides_extra);
  if (field == "License-Expression") return m.license_expression;
  if (field == "License-File") return first(m.license_files);
  if (field == "Dynamic") return first(m.dynamic);
  if (field == "Import-Name") return first(m.import_names);
  if (field == "Import-Namespace") return first(m.import_namespaces);
  return std::nullopt;
}

UploadResult<void> check_field_versions(const CoreMetadata& m, MetadataVersion declared) {
  static constexpr FieldVersionRow kRows[] = {
      {"Classifier", MetadataVersion::k1_1, "requires Metadata-Version 1.1 or later"},
      {"Maintainer", MetadataVersion::k1_2, "requires Metadata-Version 1.2 or later"},
      {"Requires-Python", MetadataVersion::k1_2, "requires Metadata-Version 1.2 or later"},
      {"Requires-Dist", MetadataVersion::k1_2, "requires Metadata-Version 1.2 or later"},
      {"Provides-Dist", MetadataVersion::k1_2, "requires Metadata-Version 1.2 or later"},
      {"Obsoletes-Dist", MetadataVersion::k1_2, "requires Metadata-Version 1.2 or later"},
      {"Project-URL", MetadataVersion::k1_2, "requires Metadata-Version 1.2 or later"},
      {"Description-Content-Type", MetadataVersion::k2_1, "requires Metadata-Version 2.1 or later"},
      {"Provides-Extra", MetadataVersion::k2_1, "requires Metadata-Version 2.1 or later"},
      {"License-Expression", MetadataVersion::k2_4, "requires Metadata-Version 2.4 or later"},
      {"License-File", MetadataVersion::k2_4, "requires Metadata-Version 2.4 or later"},
      {"Dynamic", MetadataVersion::k2_2, "requires Metadata-Version 2.2 or later"},
      {"Import-Name", MetadataVersion::k2_5, "requires Metadata-Version 2.5 or later"},
      {"Import-Namespace", MetadataVersion::k2_5, "requires Metadata-Version 2.5 or later"},
  };
  for (const auto& row : kRows) {
    if (row.least <= declared) continue;
    if (auto value = shown_value(m, row.field)) return bad_value(row.field, std::move(*value), row.reason);
  }
  return ok();
}

// ---- name and version agreement ----

UploadResult<void> check_name(const CoreMetadata& m, std::string_view expected) {
  if (normalize_project_name(m.name) != expected || !is_valid_project_name(m.name)) {
    return fail(E(Kind::kMetadataNameMismatch, m.name, std::string(expected)));
  }
  return ok();
}

UploadResult<void> check_version(const CoreMetadata& m, const Version& expected) {
  auto parsed = parse_pep440_version(m.version);
  if (!parsed) return fail(E(Kind::kMetadataVersionMismatch, m.version, expected.to_string()));
  if (**parsed != expected) {
    return fail(E(Kind::kMetadataVersionMismatch, (*parsed)->to_string(), expected.to_string()));
  }
  return ok();
}

// ---- field grammars ----

bool is_strict_extra(std::string_view v) {
  if (v.empty() || v.front() == '-' || v.back() == '-') return false;
  char prev = 0;
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || (c == '-' && prev == '-')) return false;
    prev = c;
  }
  return true;
}

UploadResult<void> check_provides_extra(const CoreMetadata& m) {
  static constexpr std::string_view kStrictReason = "must match ^[a-z0-9]+(-[a-z0-9]+)*$";
  const std::string mv = m.metadata_version.value_or("");
  const bool strict = mv == "2.3" || mv == "2.4" || mv == "2.5" || mv == "2.6";
  std::unordered_set<std::string> seen;
  seen.reserve(m.provides_extra.size());
  for (const auto& v : m.provides_extra) {
    if (!is_valid_project_name(v)) {
      return bad_value("Provides-Extra", v, strict ? kStrictReason : "must be a valid project or extra name");
    }
    const bool matches = is_strict_extra(v);
    if (strict && !matches) return bad_value("Provides-Extra", v, kStrictReason);
    std::string n = matches ? v : normalize_project_name(v);
    if (!seen.insert(std::move(n)).second) {
      return bad_value("Provides-Extra", v, "duplicates an earlier value after normalization");
    }
  }
  return ok();
}

UploadResult<void> check_classifiers(const CoreMetadata& m) {
  for (const auto& c : m.classifiers) {
    if (auto reason = deprecated_classifier_reason(c)) return bad_value("Classifier", c, *reason);
    if (!is_known_trove_classifier(c)) return bad_value("Classifier", c, "is not a known trove classifier");
  }
  return ok();
}

UploadResult<void> check_dependency_fields(const CoreMetadata& m) {
  const std::pair<std::string_view, const std::vector<std::string>*> fields[] = {
      {"Requires-Dist", &m.requires_dist}, {"Provides-Dist", &m.provides_dist}, {"Obsoletes-Dist", &m.obsoletes_dist}};
  for (const auto& [field, values] : fields) {
    for (const auto& v : *values) {
      if (auto reason = validate_dependency_specifier(v)) return bad_value(field, v, *reason);
    }
  }
  return ok();
}

UploadResult<void> check_url_fields(const CoreMetadata& m) {
  if (m.home_page && !is_http_url(*m.home_page)) {
    return bad_value("Home-page", *m.home_page, "must be an HTTP or HTTPS URL");
  }
  if (m.download_url && !is_http_url(*m.download_url)) {
    return bad_value("Download-URL", *m.download_url, "must be an HTTP or HTTPS URL");
  }
  return ok();
}

UploadResult<void> check_dynamic_fields(const CoreMetadata& m) {
  static const std::unordered_set<std::string_view> kDynamic = {
      "platform",       "supported-platform", "summary",          "description",     "description-content-type",
      "keywords",       "home-page",          "download-url",     "author",          "author-email",
      "maintainer",     "maintainer-email",   "license",          "license-expression", "license-file",
      "classifier",     "requires-dist",      "requires-python",  "requires-external", "project-url",
      "provides-extra", "provides-dist",      "obsoletes-dist",   "requires",        "provides",
      "obsoletes",      "import-name",        "import-namespace",
  };
  for (const auto& v : m.dynamic) {
    const std::string lower = ascii_lower(v);
    if (lower == "name" || lower == "version" || lower == "metadata-version") {
      return bad_value("Dynamic", v, "is not allowed as a dynamic field");
    }
    if (!kDynamic.contains(lower)) return bad_value("Dynamic", v, "is not a valid dynamic field");
  }
  return ok();
}

UploadResult<void> check_contact_emails(const CoreMetadata& m) {
  if (m.author_email) {
    if (auto reason = validate_contact_emails(*m.author_email)) return bad_value("Author-email", *m.author_email, *reason);
  }
  if (m.maintainer_email) {
    if (auto reason = validate_contact_emails(*m.maintainer_email)) {
      return bad_value("Maintainer-email", *m.maintainer_email, *reason);
    }
  }
  return ok();
}

// ---- import declarations ----

bool is_python_keyword(std::string_view s) {
  static constexpr std::array<std::string_view, 35> kKeywords = {
      "False", "None",   "True",    "and",      "as",       "assert", "async", "await",  "break",
      "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
      "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
      "or",    "pass",   "raise",   "return",   "try",      "while",  "with",  "yield"};
  return std::find(kKeywords.begin(), kKeywords.end(), s) != kKeywords.end();
}

bool is_identifier(std::string_view s) {
  if (s.empty() || is_python_keyword(s)) return false;
  std::size_t at = 0;
  bool first = true;
  while (at < s.size()) {
    auto cp = core::text::decode_utf8(s.substr(at));
    if (!cp) return false;
    const auto c = static_cast<UChar32>(cp->value);
    const bool ok = c == '_' || u_hasBinaryProperty(c, first ? UCHAR_XID_START : UCHAR_XID_CONTINUE);
    if (!ok) return false;
    first = false;
    at += cp->length;
  }
  return true;
}

std::string nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) core::invariant_failed("ICU provides NFKC normalisation data");
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) core::invariant_failed("NFKC normalisation of valid UTF-8 succeeds");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// One Import-Name or Import-Namespace value; nothing for an allowed empty one.
UploadResult<std::optional<ImportEntry>> parse_import_entry(std::string_view label, const std::string& v,
                                                            bool empty_allowed) {
  std::string_view name_part = v;
  bool is_private = false;
  if (const std::size_t semi = v.find(';'); semi != std::string::npos) {
    name_part = trim_white_space(std::string_view(v).substr(0, semi));
    if (trim_white_space(std::string_view(v).substr(semi + 1)) != "private") {
      return bad_value(label, v, "the only marker allowed after ';' is 'private'");
    }
    is_private = true;
  } else {
    name_part = trim_white_space(v);
  }
  if (name_part.empty()) {
    if (empty_allowed) return std::optional<ImportEntry>();
    return bad_value(label, v, "must not be empty");
  }
  for (auto component : split_at(name_part, '.')) {
    if (!is_identifier(component)) return bad_value(label, v, "must be a dotted sequence of Python identifiers");
  }
  return std::optional<ImportEntry>(ImportEntry{nfkc(name_part), is_private});
}

// ---- form agreement ----

UploadResult<void> check_form_field_agreement(std::string_view label, const std::optional<std::string>& form,
                                              const std::optional<std::string>& document) {
  if (!form || is_blank(*form)) return ok();
  if (document && *document == *form) return ok();
  return fail(E(Kind::kMetadataFieldMismatch, std::string(label), document.value_or(""), *form));
}

UploadResult<void> check_license_file_paths(const CoreMetadata& m) {
  for (const auto& p : m.license_files) {
    if (p.empty()) continue;
    auto refuse = [&](std::string_view reason) { return fail(E(Kind::kInvalidLicenseFile, p, std::string(reason))); };
    if (p.find("..") != std::string::npos) return refuse("parent directory components are not allowed");
    if (p.find('*') != std::string::npos) return refuse("paths must be resolved");
    if (p.starts_with('/')) return refuse("paths must be relative");
    if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' &&
        (p[2] == '\\' || p[2] == '/')) {
      return refuse("paths must be relative");
    }
    if (p.find('\\') != std::string::npos) return refuse("paths must use the '/' delimiter");
  }
  return ok();
}

std::vector<std::string> sorted_non_blank(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!is_blank(v)) out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += separator;
    out += s;
  }
  return out;
}

UploadResult<void> check_form_list_agreement(std::string_view label, const std::vector<std::string>& form,
                                             const std::vector<std::string>& document) {
  const auto f = sorted_non_blank(form);
  if (f.empty()) return ok();
  const auto d = sorted_non_blank(document);
  if (f == d) return ok();
  return fail(E(Kind::kMetadataFieldMismatch, std::string(label), join(d, ", "), join(f, ", ")));
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

UploadResult<void> check_project_urls(const UploadForm& form, const CoreMetadata& m) {
  for (const auto& [label, url] : m.project_urls) {
    const std::size_t length = scalar_count(label);
    if (length < 1 || length > 32 || !is_http_url(url)) return fail(E(Kind::kInvalidProjectUrl, label, url));
  }
  using Pair = std::pair<std::string, std::string>;
  std::vector<Pair> form_pairs;
  for (const auto& value : form.project_urls) {
    if (is_blank(value)) continue;
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos) {
      form_pairs.emplace_back("", std::string(trim_white_space(value)));
    } else {
      form_pairs.emplace_back(std::string(trim_white_space(std::string_view(value).substr(0, comma))),
                              std::string(trim_white_space(std::string_view(value).substr(comma + 1))));
    }
  }
  if (form.home_page && !is_blank(*form.home_page)) form_pairs.emplace_back("Homepage", *form.home_page);
  if (form_pairs.empty()) return ok();
  std::vector<Pair> document_pairs(m.project_urls.begin(), m.project_urls.end());
  if (m.home_page) document_pairs.emplace_back("Homepage", *m.home_page);
  std::sort(form_pairs.begin(), form_pairs.end());
  std::sort(document_pairs.begin(), document_pairs.end());
  if (form_pairs == document_pairs) return ok();
  auto render = [](const std::vector<Pair>& pairs) {
    std::vector<std::string> items;
    for (const auto& [label, url] : pairs) items.push_back(label + ", " + url);
    return join(items, "; ");
  };
  return fail(E(Kind::kMetadataFieldMismatch, "Project-URL", render(document_pairs), render(form_pairs)));
}

}  // namespace

bool is_http_url(std::string_view text) {
  auto url = core::url::Url::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

UploadResult<MetadataVersion> parse_metadata_version(const std::optional<std::string>& header) {
  if (!header) return fail(E(Kind::kMissingMetadataVersion));
  static constexpr std::pair<std::string_view, MetadataVersion> kVersions[] = {
      {"1.0", MetadataVersion::k1_0}, {"1.1", MetadataVersion::k1_1}, {"1.2", MetadataVersion::k1_2},
      {"2.1", MetadataVersion::k2_1}, {"2.2", MetadataVersion::k2_2}, {"2.3", MetadataVersion::k2_3},
      {"2.4", MetadataVersion::k2_4}, {"2.5", MetadataVersion::k2_5}, {"2.6", MetadataVersion::k2_6},
  };
  for (const auto& [text, value] : kVersions) {
    if (*header == text) return value;
  }
  return fail(E(Kind::kUnsupportedMetadataVersion, *header));
}

UploadResult<ImportDeclarations> parse_import_declarations(const CoreMetadata& m, MetadataVersion declared) {
  if (declared < MetadataVersion::k2_5) return ImportDeclarations(ImportsBefore25{});
  ImportsV1 result;
  if (!m.import_names.empty()) {
    result.exclusive.emplace();
    for (const auto& v : m.import_names) {
      auto entry = DIDIZ_TRY(parse_import_entry("Import-Name", v, /*empty_allowed=*/true));
      if (entry) result.exclusive->insert(std::move(*entry));
    }
  }
  std::unordered_set<std::string> exclusive_names;
  if (result.exclusive) {
    exclusive_names.reserve(result.exclusive->size());
    for (const auto& e : *result.exclusive) exclusive_names.insert(e.name);
  }
  if (!m.import_namespaces.empty()) {
    result.shared.emplace();
    for (const auto& v : m.import_namespaces) {
      auto entry = DIDIZ_TRY(parse_import_entry("Import-Namespace", v, /*empty_allowed=*/false));
      if (!entry) core::invariant_failed("namespaces are nonempty");
      if (exclusive_names.contains(entry->name)) {
        return bad_value("Import-Namespace", v, "is already declared exclusive by Import-Name");
      }
      result.shared->insert(std::move(*entry));
    }
  }
  return ImportDeclarations(std::move(result));
}

UploadResult<ImportDeclarations> validate_release_metadata(const CoreMetadata& metadata,
                                                           std::string_view normalized_name,
                                                           std::string_view version) {
  auto declared = DIDIZ_TRY(parse_metadata_version(metadata.metadata_version));
  DIDIZ_TRY_VOID(check_field_versions(metadata, declared));
  DIDIZ_TRY_VOID(check_name(metadata, normalized_name));
  auto expected = parse_pep440_version(version);
  if (!expected) return fail(E(Kind::kMetadataVersionMismatch, metadata.version, std::string(version)));
  DIDIZ_TRY_VOID(check_version(metadata, **expected));
  return parse_import_declarations(metadata, declared);
}

UploadResult<ImportDeclarations> validate_upload_metadata(const UploadForm& form, const CoreMetadata& m,
                                                          std::string_view normalized_name, const Version& version) {
  auto declared = DIDIZ_TRY(parse_metadata_version(m.metadata_version));
  const std::array<std::function<UploadResult<void>()>, 10> leading = {
      [&] { return check_field_versions(m, declared); },
      [&] { return check_name(m, normalized_name); },
      [&] { return check_version(m, version); },
      [&]() -> UploadResult<void> {
        if (m.license && m.license_expression) return fail(E(Kind::kConflictingLicenseFields));
        return ok();
      },
      [&]() -> UploadResult<void> {
        if (auto finding = validate_license_expression(m)) {
          return bad_value(finding->field, std::move(finding->value), finding->reason);
        }
        return ok();
      },
      [&] { return check_provides_extra(m); },
      [&] { return check_classifiers(m); },
      [&] { return check_dependency_fields(m); },
      [&] { return check_url_fields(m); },
      [&] { return check_dynamic_fields(m); },
  };
  for (const auto& rule : leading) {
    DIDIZ_TRY_VOID(rule());
  }
  auto imports = parse_import_declarations(m, declared);
  if (!imports) return imports;
  const std::array<std::function<UploadResult<void>()>, 9> trailing = {
      [&] { return check_contact_emails(m); },
      [&] { return check_form_field_agreement("Metadata-Version", form.metadata_version, m.metadata_version); },
      [&] { return check_form_field_agreement("Requires-Python", form.requires_python, m.requires_python); },
      [&] { return check_form_field_agreement("License", form.license, m.license); },
      [&] { return check_form_field_agreement("License-Expression", form.license_expression, m.license_expression); },
      [&] { return check_license_file_paths(m); },
      [&] { return check_form_list_agreement("License-File", form.license_files, m.license_files); },
      [&] { return check_form_list_agreement("Provides-Extra", form.provides_extras, m.provides_extra); },
      [&] { return check_project_urls(form, m); },
  };
  for (const auto& rule : trailing) {
    DIDIZ_TRY_VOID(rule());
  }
  return imports;
}

}  // namespace didiz::pypi
