#include "ecosystem/pypi/store/provenance_reference.hpp"

#include <charconv>
#include <string>

#include "core/text/digest.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaResult;

namespace {

constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A reader for the one object shape of a versioned reference. Strings must be
// free of escapes (the digest is used as stored, never unescaped), numbers
// non-negative integers that fit 64 bits.
class ReferenceReader {
 public:
  explicit ReferenceReader(std::string_view text) : text_(text) {}

  // The cause text on failure.
  std::optional<std::string> read(std::uint64_t& version, std::string_view& sha256, std::uint64_t& size) {
    bool seen_version = false, seen_sha = false, seen_size = false;
    skip_space();
    if (!take('{')) return "expected an object";
    skip_space();
    if (!take('}')) {
      for (;;) {
        std::string_view key;
        if (!read_string(key)) return "expected a key without escapes";
        skip_space();
        if (!take(':')) return "expected ':'";
        skip_space();
        if (key == "version") {
          if (seen_version) return "duplicate field `version`";
          if (!read_unsigned(version)) return "`version` is not an unsigned 64-bit integer";
          seen_version = true;
        } else if (key == "size") {
          if (seen_size) return "duplicate field `size`";
          if (!read_unsigned(size)) return "`size` is not an unsigned 64-bit integer";
          seen_size = true;
        } else if (key == "sha256") {
          if (seen_sha) return "duplicate field `sha256`";
          if (!read_string(sha256)) return "`sha256` is not a string without escapes";
          seen_sha = true;
        } else {
          return "unknown field";
        }
        skip_space();
        if (take(',')) {
          skip_space();
          continue;
        }
        if (take('}')) break;
        return "expected ',' or '}'";
      }
    }
    skip_space();
    if (pos_ != text_.size()) return "trailing characters";
    if (!seen_version) return "missing field `version`";
    if (!seen_sha) return "missing field `sha256`";
    if (!seen_size) return "missing field `size`";
    return std::nullopt;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool read_string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      ++pos_;
    }
    return false;
  }
  bool read_unsigned(std::uint64_t& out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    // A fraction or exponent makes the number a float, the wrong type here.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && ptr == digits.data() + digits.size();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// One unsigned decimal with an optional single leading "+", nothing else.
std::optional<std::string> parse_size(std::string_view text, std::uint64_t& out) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return "cannot parse integer from empty string";
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return "number too large to fit in target type";
  return std::nullopt;
}

bool is_hex(std::string_view text) { return core::text::validate_sha256_hex(text).has_value(); }

}  // namespace

MetaResult<ProvenanceReference> decode_provenance_reference(std::string_view record, std::string_view value) {
  if (value.empty() || value.front() != '{') {
    const std::size_t lf = value.find('\n');
    if (lf == std::string_view::npos) return std::unexpected(MetaError::driver_record_missing(record, "size"));
    ProvenanceReference ref{value.substr(0, lf), 0, ProvenanceReferenceForm::kLegacy};
    if (auto cause = parse_size(value.substr(lf + 1), ref.size)) {
      return std::unexpected(MetaError::driver_record_integer(record, "size", std::move(*cause)));
    }
    return ref;
  }
  std::uint64_t version = 0;
  ProvenanceReference ref;
  if (auto cause = ReferenceReader(value).read(version, ref.sha256, ref.size)) {
    return std::unexpected(MetaError::driver_record_malformed(record, std::move(*cause)));
  }
  if (version != 1) {
    return std::unexpected(MetaError::driver_record_schema(record, "version " + std::to_string(version)));
  }
  return ref;
}

std::optional<std::string_view> provenance_reference_digest(std::string_view value) {
  auto ref = decode_provenance_reference("provenance", value);
  if (!ref || !is_hex(ref->sha256)) return std::nullopt;
  return ref->sha256;
}

PublicationReference parse_publication_record(std::string_view value) {
  if (value.empty()) return {};
  const std::size_t first = value.find('\n');
  if (first == std::string_view::npos) return {PublicationReference::Kind::kInvalid, {}};
  const std::size_t second = value.find('\n', first + 1);
  if (second == std::string_view::npos) return {PublicationReference::Kind::kInvalid, {}};
  const std::string_view digest = value.substr(first + 1, second - first - 1);
  if (!is_hex(digest)) return {PublicationReference::Kind::kInvalid, {}};
  return {PublicationReference::Kind::kDigest, digest};
}

}  // namespace didiz::pypi
