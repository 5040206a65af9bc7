#include "ecosystem/pypi/core_metadata.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>

#include "core/invariant.hpp"
#include "core/quote.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {
namespace {

struct RawField {
  std::string name;  // ASCII lower case, untrimmed
  std::string value;
};

bool is_blank_line(std::string_view line) {
  return !line.empty() && line.find_first_not_of("\r\n") == std::string_view::npos;
}

// Continuation lines of these keep their line breaks and indentation: both
// are free text where layout matters.
bool keeps_layout(std::string_view name) { return name == "license" || name == "description"; }

// Removes the common indentation of the continuation lines; for Description
// also the "|" that some tools put at that column to keep blank lines.
std::string unfold(std::string_view value, bool pipes_allowed) {
  const std::size_t newline = value.find('\n');
  const std::string_view first = value.substr(0, newline);
  std::vector<std::string_view> rest;
  std::size_t start = newline + 1;
  while (start <= value.size()) {
    const std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < value.size()) rest.push_back(value.substr(start));
      break;
    }
    rest.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  if (rest.empty()) core::invariant_failed("a folded value has a continuation");
  std::size_t indent = std::string_view::npos;
  for (auto line : rest) {
    std::size_t n = line.find_first_not_of(" \t");
    if (n == std::string_view::npos) n = line.size();
    indent = std::min(indent, n);
  }
  const bool pipe = pipes_allowed && std::all_of(rest.begin(), rest.end(), [&](std::string_view line) {
                      return line.size() > indent && line[indent] == '|';
                    });
  std::string out(first);
  for (auto line : rest) {
    out.push_back('\n');
    out.append(line.substr(std::min(line.size(), indent + (pipe ? 1 : 0))));
  }
  return out;
}

enum class Shape : std::uint8_t { kOptional, kRequired, kDescription, kLicense, kKeywords, kList, kProjectUrl };

struct FieldSpec {
  std::string_view name;
  Shape shape;
  std::optional<std::string> CoreMetadata::* optional_text = nullptr;
  std::string CoreMetadata::* text = nullptr;
  std::vector<std::string> CoreMetadata::* list = nullptr;
};

const std::array<FieldSpec, 26>& field_specs() {
  using M = CoreMetadata;
  static const std::array<FieldSpec, 26> kSpecs = {{
      {"metadata-version", Shape::kOptional, &M::metadata_version},
      {"name", Shape::kRequired, nullptr, &M::name},
      {"version", Shape::kRequired, nullptr, &M::version},
      {"summary", Shape::kOptional, &M::summary},
      {"description", Shape::kDescription},
      {"description-content-type", Shape::kOptional, &M::description_content_type},
      {"keywords", Shape::kKeywords},
      {"home-page", Shape::kOptional, &M::home_page},
      {"download-url", Shape::kOptional, &M::download_url},
      {"author", Shape::kOptional, &M::author},
      {"author-email", Shape::kOptional, &M::author_email},
      {"maintainer", Shape::kOptional, &M::maintainer},
      {"maintainer-email", Shape::kOptional, &M::maintainer_email},
      {"license", Shape::kLicense},
      {"license-expression", Shape::kOptional, &M::license_expression},
      {"requires-python", Shape::kOptional, &M::requires_python},
      {"license-file", Shape::kList, nullptr, nullptr, &M::license_files},
      {"classifier", Shape::kList, nullptr, nullptr, &M::classifiers},
      {"requires-dist", Shape::kList, nullptr, nullptr, &M::requires_dist},
      {"provides-dist", Shape::kList, nullptr, nullptr, &M::provides_dist},
      {"obsoletes-dist", Shape::kList, nullptr, nullptr, &M::obsoletes_dist},
      {"provides-extra", Shape::kList, nullptr, nullptr, &M::provides_extra},
      {"project-url", Shape::kProjectUrl},
      {"dynamic", Shape::kList, nullptr, nullptr, &M::dynamic},
      {"import-name", Shape::kList, nullptr, nullptr, &M::import_names},
      {"import-namespace", Shape::kList, nullptr, nullptr, &M::import_namespaces},
  }};
  return kSpecs;
}

bool single_use(Shape shape) { return shape != Shape::kList && shape != Shape::kProjectUrl; }

std::optional<std::string> non_empty(std::string_view text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

std::string CoreMetadataError::message() const {
  switch (kind_) {
    case Kind::kMissingHeaderSeparator: return "header line " + core::debug_quote(payload_) + " is missing a colon";
    case Kind::kMissingHeaderName: return "header line " + core::debug_quote(payload_) + " has no field name";
    case Kind::kLeadingContinuation: return "document starts with the continuation line " + core::debug_quote(payload_);
    case Kind::kRepeatedField: return "single-use field " + core::debug_quote(payload_) + " appears more than once";
  }
  return {};
}

std::expected<CoreMetadata, CoreMetadataError> parse_core_metadata(std::string_view document) {
  // The first blank line (only "\r" and "\n") ends the headers.
  std::string_view headers = document;
  std::string_view body;
  for (std::size_t start = 0; start < document.size();) {
    const std::size_t newline = document.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? document.size() : newline + 1;
    if (is_blank_line(document.substr(start, end - start))) {
      headers = document.substr(0, start);
      body = document.substr(end);
      break;
    }
    start = end;
  }

  std::vector<RawField> fields;
  for (std::size_t start = 0; start < headers.size();) {
    const std::size_t newline = headers.find('\n', start);
    std::string_view line = headers.substr(start, newline == std::string_view::npos ? headers.npos : newline - start);
    start = newline == std::string_view::npos ? headers.size() : newline + 1;
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    if (line.starts_with(' ') || line.starts_with('\t')) {
      if (fields.empty()) {
        return std::unexpected(CoreMetadataError(CoreMetadataError::Kind::kLeadingContinuation, std::string(line)));
      }
      RawField& previous = fields.back();
      if (keeps_layout(previous.name)) {
        previous.value.push_back('\n');
        previous.value.append(line);
      } else {
        previous.value.push_back(' ');
        previous.value.append(trim_start_white_space(line));
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return std::unexpected(CoreMetadataError(CoreMetadataError::Kind::kMissingHeaderSeparator, std::string(line)));
    if (colon == 0)
      return std::unexpected(CoreMetadataError(CoreMetadataError::Kind::kMissingHeaderName, std::string(line)));
    RawField field{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
    field.name = ascii_lower(field.name);
    fields.push_back(std::move(field));
  }

  for (RawField& field : fields) {
    if (keeps_layout(field.name) && field.value.find('\n') != std::string::npos)
      field.value = unfold(field.value, field.name == "description");
  }

  CoreMetadata meta;
  std::vector<std::string_view> seen;
  for (const RawField& field : fields) {
    const auto& specs = field_specs();
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const FieldSpec& s) { return s.name == field.name; });
    if (spec == specs.end()) continue;
    if (single_use(spec->shape)) {
      if (std::find(seen.begin(), seen.end(), spec->name) != seen.end())
        return std::unexpected(CoreMetadataError(CoreMetadataError::Kind::kRepeatedField, field.name));
      seen.push_back(spec->name);
    }
    const std::string_view trimmed = trim_white_space(field.value);
    switch (spec->shape) {
      case Shape::kOptional: meta.*(spec->optional_text) = non_empty(trimmed); break;
      case Shape::kRequired: meta.*(spec->text) = std::string(trimmed); break;
      case Shape::kDescription: meta.description = std::string(trim_start_white_space(field.value)); break;
      case Shape::kLicense: meta.license = non_empty(trimmed); break;
      case Shape::kKeywords:
        for (const auto piece : split_at(trimmed, ',')) {
          if (const auto keyword = trim_white_space(piece); !keyword.empty()) meta.keywords.emplace_back(keyword);
        }
        break;
      case Shape::kList: (meta.*(spec->list)).emplace_back(trimmed); break;
      case Shape::kProjectUrl: {
        const std::size_t comma = trimmed.find(',');
        if (comma == std::string_view::npos) {
          meta.project_urls.emplace_back(std::string(), std::string(trimmed));
        } else {
          meta.project_urls.emplace_back(std::string(trim_white_space(trimmed.substr(0, comma))),
                                         std::string(trim_white_space(trimmed.substr(comma + 1))));
        }
        break;
      }
    }
  }
  if (meta.description.empty()) meta.description = std::string(body);
  return meta;
}

}  // namespace didiz::pypi
