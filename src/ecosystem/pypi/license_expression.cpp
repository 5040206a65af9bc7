#include "ecosystem/pypi/license_expression.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"
#include "ecosystem/pypi/spdx_lists.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {
namespace {

// Deeper nesting than this is no licence anyone writes; refusing it keeps the
// recursion bounded.
constexpr std::size_t kMaxDepth = 64;

const SpdxIdentifier* find_id(std::span<const SpdxIdentifier> table, std::string_view id) {
  const auto it = std::lower_bound(table.begin(), table.end(), id,
                                   [](const SpdxIdentifier& entry, std::string_view key) { return entry.id < key; });
  return it != table.end() && it->id == id ? &*it : nullptr;
}

bool is_gnu_family(std::string_view id) {
  return id.starts_with("GPL-") || id.starts_with("LGPL-") || id.starts_with("AGPL-") || id.starts_with("GFDL-");
}

bool is_term_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool is_idstring(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_term_char(c) && c != ':'; });
}

enum class Tok { kEnd, kOpen, kClose, kPlus, kAnd, kOr, kWith, kLicense, kException };

struct Token {
  Tok kind = Tok::kEnd;
  bool gnu = false;       // a GNU-family licence identifier
  bool reference = false; // a LicenseRef or AdditionRef rather than a listed id
};

class ExpressionParser {
 public:
  explicit ExpressionParser(std::string_view text) : text_(text) {}

  std::optional<std::string_view> run() {
    if (!advance()) return failure_;
    if (!or_expression(0)) return failure_;
    if (current_.kind != Tok::kEnd) return kInvalidSpdxExpression;
    return std::nullopt;
  }

 private:
  bool fail(std::string_view reason) {
    if (!failure_) failure_ = reason;
    return false;
  }

  // Reads the next token into current_; false (with failure_ set) on a lexical fault.
  bool advance() {
    const std::size_t before = pos_;
    while (pos_ < text_.size()) {
      const auto cp = core::text::decode_utf8(text_.substr(pos_));
      if (!cp || !is_white_space(cp->value)) break;
      pos_ += cp->length;
    }
    const bool spaced = pos_ != before;
    current_ = Token{};
    if (pos_ == text_.size()) return true;
    const char c = text_[pos_];
    if (c == '(' || c == ')') {
      current_.kind = c == '(' ? Tok::kOpen : Tok::kClose;
      ++pos_;
      after_term_ = false;
      return true;
    }
    if (c == '+') {
      // "+" belongs to the licence it touches.
      if (spaced || !after_term_) return fail(kInvalidSpdxExpression);
      current_.kind = Tok::kPlus;
      ++pos_;
      after_term_ = false;
      return true;
    }
    if (!is_term_char(c)) return fail(kInvalidSpdxExpression);
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_term_char(text_[pos_])) ++pos_;
    const std::string_view term = text_.substr(start, pos_ - start);
    after_term_ = false;
    if (term == "OR" || term == "or") {
      current_.kind = Tok::kOr;
    } else if (term == "AND" || term == "and") {
      current_.kind = Tok::kAnd;
    } else if (term == "WITH" || term == "with") {
      current_.kind = Tok::kWith;
    } else if (const auto* license = find_id(spdx_licenses(), term)) {
      if (license->deprecated) return fail(kDeprecatedSpdxIdentifier);
      current_.kind = Tok::kLicense;
      current_.gnu = is_gnu_family(term);
      after_term_ = true;
    } else if (find_id(spdx_exceptions(), term)) {
      current_.kind = Tok::kException;
    } else {
      std::string_view local = term;
      if (term.starts_with("DocumentRef-")) {
        const std::size_t colon = term.find(':');
        if (colon == std::string_view::npos || !is_idstring(term.substr(12, colon - 12)))
          return fail(kUnknownSpdxIdentifier);
        local = term.substr(colon + 1);
      }
      if (local.starts_with("LicenseRef-") && is_idstring(local.substr(11))) {
        current_.kind = Tok::kLicense;
        current_.reference = true;
        after_term_ = true;
      } else if (local.starts_with("AdditionRef-") && is_idstring(local.substr(12))) {
        current_.kind = Tok::kException;
        current_.reference = true;
      } else {
        return fail(kUnknownSpdxIdentifier);
      }
    }
    return true;
  }

  bool or_expression(std::size_t depth) {
    if (!and_expression(depth)) return false;
    while (current_.kind == Tok::kOr) {
      if (!advance() || !and_expression(depth)) return false;
    }
    return true;
  }

  bool and_expression(std::size_t depth) {
    if (!with_expression(depth)) return false;
    while (current_.kind == Tok::kAnd) {
      if (!advance() || !with_expression(depth)) return false;
    }
    return true;
  }

  bool with_expression(std::size_t depth) {
    if (current_.kind == Tok::kOpen) {
      if (depth >= kMaxDepth) return fail(kInvalidSpdxExpression);
      if (!advance() || !or_expression(depth + 1)) return false;
      if (current_.kind != Tok::kClose) return fail(kInvalidSpdxExpression);
      return advance();
    }
    if (current_.kind != Tok::kLicense) return fail(kInvalidSpdxExpression);
    const bool gnu = current_.gnu;
    if (!advance()) return false;
    if (current_.kind == Tok::kPlus) {
      // GNU licences say or-later through their -or-later identifiers.
      if (gnu) return fail(kInvalidSpdxExpression);
      if (!advance()) return false;
    }
    if (current_.kind == Tok::kWith) {
      if (!advance()) return false;
      if (current_.kind != Tok::kException) return fail(kInvalidSpdxExpression);
      if (!advance()) return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Token current_;
  bool after_term_ = false;  // the previous token was a licence, so "+" may touch it
  std::optional<std::string_view> failure_;
};

}  // namespace

std::optional<std::string_view> check_license_expression(std::string_view expression) {
  return ExpressionParser(expression).run();
}

std::optional<MetadataValueFinding> validate_license_expression(const CoreMetadata& metadata) {
  if (!metadata.license_expression || metadata.license_expression->empty()) return std::nullopt;
  const auto reason = check_license_expression(*metadata.license_expression);
  if (!reason) return std::nullopt;
  return MetadataValueFinding{"License-Expression", *metadata.license_expression, *reason};
}

}  // namespace didiz::pypi
