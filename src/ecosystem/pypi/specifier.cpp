#include "ecosystem/pypi/specifier.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/unicode_text.hpp"
#include "ecosystem/pypi/version_scan.hpp"

namespace didiz::pypi {
namespace {

struct OperatorSpelling {
  std::string_view text;
  SpecifierOperator op;
};
// Longer spellings first so that "===" is not read as "==" and "=".
constexpr OperatorSpelling kOperators[] = {
    {"===", SpecifierOperator::kArbitrary}, {"~=", SpecifierOperator::kCompatible},
    {"==", SpecifierOperator::kEqual},      {"!=", SpecifierOperator::kNotEqual},
    {"<=", SpecifierOperator::kLessEqual},  {">=", SpecifierOperator::kGreaterEqual},
    {"<", SpecifierOperator::kLess},        {">", SpecifierOperator::kGreater},
};

core::Error invalid(std::string_view text, std::string_view why) {
  return core::Error("invalid version specifier " + core::debug_quote(text) + ": " + std::string(why), "pep440");
}

// The candidate's release, padded with zeros, begins with `prefix` and the
// epochs agree.
bool prefix_match(const Version& candidate, std::uint64_t epoch, const std::vector<std::uint64_t>& prefix) {
  if (candidate.epoch() != epoch) return false;
  const auto& release = candidate.release();
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const std::uint64_t x = i < release.size() ? release[i] : 0;
    if (x != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view specifier_operator_text(SpecifierOperator op) {
  for (const auto& spelling : kOperators)
    if (spelling.op == op) return spelling.text;
  return "==";
}

core::Result<VersionSpecifier> VersionSpecifier::parse(std::string_view text) {
  const std::string_view body = trim_white_space(text);
  VersionSpecifier spec;
  std::string_view rest;
  bool found = false;
  for (const auto& spelling : kOperators) {
    if (body.starts_with(spelling.text)) {
      spec.op_ = spelling.op;
      rest = trim_start_white_space(body.substr(spelling.text.size()));
      found = true;
      break;
    }
  }
  if (!found) return std::unexpected(invalid(text, "expected a comparison operator"));
  spec.text_ = std::string(rest);

  if (spec.op_ == SpecifierOperator::kArbitrary) {
    // Any text without white space, ";" or ")", compared as text.
    std::size_t pos = 0;
    while (pos < rest.size()) {
      const auto cp = core::text::decode_utf8(rest.substr(pos));
      const std::size_t length = cp ? cp->length : 1;
      if (cp && (is_white_space(cp->value) || cp->value == U';' || cp->value == U')'))
        return std::unexpected(invalid(text, "an arbitrary version may not hold white space, ';' or ')'"));
      pos += length;
    }
    return spec;
  }

  const bool matching = spec.op_ == SpecifierOperator::kEqual || spec.op_ == SpecifierOperator::kNotEqual;
  VersionScanner scan(rest);
  auto scanned = scan.scan_version(/*allow_local=*/matching, /*allow_wildcard=*/matching);
  if (!scanned) return std::unexpected(invalid(text, scanned.error().message()));
  if (!scan.at_end()) return std::unexpected(invalid(text, "unexpected text after the version"));
  if (spec.op_ == SpecifierOperator::kCompatible && scanned->parts.release.size() < 2)
    return std::unexpected(invalid(text, "~= needs a release of at least two numbers"));
  spec.wildcard_ = scanned->wildcard;
  // The scanned text is also a plain version once a wildcard is set aside.
  auto version = Version::parse(spec.wildcard_ ? rest.substr(0, rest.size() - 2) : rest);
  if (!version) return std::unexpected(invalid(text, version.error().message()));
  spec.version_ = std::move(*version);
  return spec;
}

std::string VersionSpecifier::to_string() const {
  return std::string(specifier_operator_text(op_)) + text_;
}

bool VersionSpecifier::contains(const Version& candidate) const {
  switch (op_) {
    case SpecifierOperator::kArbitrary:
      return ascii_lower(candidate.to_string()) == ascii_lower(text_);
    case SpecifierOperator::kEqual:
    case SpecifierOperator::kNotEqual: {
      bool equal;
      if (wildcard_) {
        equal = prefix_match(candidate, version_.epoch(), version_.release());
      } else if (version_.has_local()) {
        equal = candidate == version_;
      } else {
        equal = candidate.public_version() == version_;
      }
      return op_ == SpecifierOperator::kEqual ? equal : !equal;
    }
    case SpecifierOperator::kLessEqual:
      return candidate.public_version() <= version_;
    case SpecifierOperator::kGreaterEqual:
      return candidate.public_version() >= version_;
    case SpecifierOperator::kLess:
      if (!(candidate < version_)) return false;
      // <3.0 means below the 3.0 series, not its pre-releases.
      if (!version_.is_prerelease() && candidate.is_prerelease() &&
          candidate.base_version() == version_.base_version())
        return false;
      return true;
    case SpecifierOperator::kGreater:
      if (!(candidate > version_)) return false;
      // >3.0 means above the 3.0 series, not its post-releases or local builds.
      if (!version_.is_postrelease() && candidate.is_postrelease() &&
          candidate.base_version() == version_.base_version())
        return false;
      if (candidate.has_local() && candidate.base_version() == version_.base_version()) return false;
      return true;
    case SpecifierOperator::kCompatible: {
      if (!(candidate.public_version() >= version_)) return false;
      std::vector<std::uint64_t> prefix = version_.release();
      prefix.pop_back();
      return prefix_match(candidate, version_.epoch(), prefix);
    }
  }
  return false;
}

core::Result<VersionSpecifiers> VersionSpecifiers::parse(std::string_view text) {
  VersionSpecifiers set;
  for (const auto item : split_at(text, ',')) {
    if (trim_white_space(item).empty()) continue;
    auto spec = DIDIZ_TRY(VersionSpecifier::parse(item));
    set.items_.push_back(std::move(spec));
  }
  return set;
}

std::string VersionSpecifiers::to_string() const {
  std::string out;
  for (const auto& item : items_) {
    if (!out.empty()) out.push_back(',');
    out += item.to_string();
  }
  return out;
}

bool VersionSpecifiers::contains(const Version& candidate) const {
  return std::all_of(items_.begin(), items_.end(), [&](const auto& s) { return s.contains(candidate); });
}

core::Result<VersionSpecifiers> parse_version_specifiers(std::string_view text) {
  return VersionSpecifiers::parse(text);
}

}  // namespace didiz::pypi
