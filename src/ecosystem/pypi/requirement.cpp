#include "ecosystem/pypi/requirement.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "core/quote.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/unicode_text.hpp"
#include "ecosystem/pypi/version_scan.hpp"

namespace didiz::pypi {
namespace {

// Letters, digits and "_" in the Unicode sense: a name or keyword must not run
// on into one of these, so "namé" is not the name "nam" followed by "é".
bool is_word_char(char32_t cp) {
  if (cp == U'_') return true;
  const auto c = static_cast<UChar32>(cp);
  return u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

constexpr std::array<std::string_view, 18> kVariables = {
    "python_version",    "python_full_version", "os_name",          "os.name",
    "sys_platform",      "sys.platform",        "platform_release", "platform_system",
    "platform_version",  "platform.version",    "platform_machine", "platform.machine",
    "platform_python_implementation", "platform.python_implementation", "python_implementation",
    "implementation_name", "implementation_version", "extra",
};

constexpr std::array<std::string_view, 8> kMarkerOperators = {"===", "==", "~=", "!=", "<=", ">=", "<", ">"};

// Double quotes unless the text holds one: a quoted string cannot hold its own
// quote, so this form always reads back.
std::string format_operand(const MarkerOperand& operand) {
  if (operand.is_variable) return operand.text;
  const char quote = operand.text.find('"') == std::string::npos ? '"' : '\'';
  return quote + operand.text + quote;
}

std::string format_group(const MarkerGroup& group, bool outermost) {
  if (group.terms.size() == 1) {
    const auto& only = group.terms.front().value;
    if (const auto* inner = std::get_if<std::shared_ptr<const MarkerGroup>>(&only)) return format_group(**inner, true);
  }
  std::string out;
  for (std::size_t i = 0; i < group.terms.size(); ++i) {
    if (i) out += group.joins[i - 1] == MarkerJoin::kAnd ? " and " : " or ";
    const auto& term = group.terms[i].value;
    if (const auto* cmp = std::get_if<MarkerComparison>(&term)) {
      out += format_operand(cmp->left) + " " + cmp->op + " " + format_operand(cmp->right);
    } else {
      out += format_group(*std::get<std::shared_ptr<const MarkerGroup>>(term), false);
    }
  }
  if (!outermost && group.terms.size() > 1) return "(" + out + ")";
  return out;
}

}  // namespace

// A cursor over one requirement or marker text. Every failure names what was
// expected and the byte offset where it was not found.
class RequirementParser {
 public:
  explicit RequirementParser(std::string_view text) : text_(text) {}

  core::Result<Requirement> requirement() {
    Requirement req;
    spaces();
    auto name = identifier();
    if (!name) return fail("expected a project name");
    req.name = std::string(*name);
    spaces();
    DIDIZ_TRY_VOID(extras(req.extras));
    spaces();
    if (peek('@')) {
      ++pos_;
      spaces();
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t') ++pos_;
      if (start == pos_) return fail("expected a URL after '@'");
      std::string_view url = text_.substr(start, pos_ - start);
      if (!acceptable_url(url)) return fail_at(start, "expected an absolute URL");
      req.url = std::string(url);
      if (at_end()) return req;
      // A ";" touching the URL belongs to it, so a marker needs a space first.
      spaces();
      if (at_end()) return req;
    } else {
      auto specs = DIDIZ_TRY(specifier_list());
      req.specifiers = std::move(specs);
      spaces();
      if (at_end()) return req;
    }
    if (!peek(';')) return fail("expected the end or ';'");
    ++pos_;
    auto marker = DIDIZ_TRY(marker_group(0));
    req.marker = Marker();
    req.marker->root_ = std::move(marker);
    spaces();
    if (!at_end()) return fail("expected the end of the requirement");
    return req;
  }

  core::Result<Marker> whole_marker() {
    auto group = DIDIZ_TRY(marker_group(0));
    spaces();
    if (!at_end()) return fail("expected the end of the marker");
    Marker marker;
    marker.root_ = std::move(group);
    return marker;
  }

 private:
  std::unexpected<core::Error> fail(std::string_view what) const { return fail_at(pos_, what); }
  std::unexpected<core::Error> fail_at(std::size_t at, std::string_view what) const {
    return std::unexpected(core::Error("invalid requirement " + core::debug_quote(text_) + ": " +
                                           std::string(what) + " at byte " + std::to_string(at),
                                       "pep508"));
  }

  // One line feed may close the text, as installers allow.
  bool at_end() const { return pos_ == text_.size() || (pos_ + 1 == text_.size() && text_[pos_] == '\n'); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // Spaces and tabs only: other white space is no separator here.
  bool spaces() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    return pos_ > start;
  }

  bool word_before(std::size_t at) const {
    if (at == 0) return false;
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    const auto cp = core::text::decode_utf8(text_.substr(start, at - start));
    return cp && cp->length == at - start && is_word_char(cp->value);
  }
  bool word_after(std::size_t at) const {
    if (at >= text_.size()) return false;
    const auto cp = core::text::decode_utf8(text_.substr(at));
    return cp && is_word_char(cp->value);
  }
  bool boundary(std::size_t at) const { return word_before(at) != word_after(at); }

  // `keyword` at the cursor, standing as a whole word.
  bool keyword(std::string_view word) const {
    return text_.substr(pos_).starts_with(word) && boundary(pos_) && boundary(pos_ + word.size());
  }

  // A letter or digit, then letters, digits, ".", "_" and "-", ending where a
  // word ends: "name-" is the name "name" followed by a stray "-".
  std::optional<std::string_view> identifier() {
    if (at_end() || !is_ascii_alnum(text_[pos_]) || !boundary(pos_)) return std::nullopt;
    std::size_t end = pos_ + 1;
    while (end < text_.size() && (is_ascii_alnum(text_[end]) || text_[end] == '.' || text_[end] == '_' ||
                                  text_[end] == '-'))
      ++end;
    while (end > pos_ && !boundary(end)) --end;
    if (end == pos_) return std::nullopt;
    const auto out = text_.substr(pos_, end - pos_);
    pos_ = end;
    return out;
  }

  core::Status extras(std::vector<std::string>& out) {
    if (!peek('[')) return {};
    ++pos_;
    spaces();
    if (auto first = identifier()) {
      add_extra(out, *first);
      while (true) {
        spaces();
        if (identifier()) return fail("expected a comma between extras");
        if (!peek(',')) break;
        ++pos_;
        spaces();
        auto next = identifier();
        if (!next) return fail("expected an extra name after the comma");
        add_extra(out, *next);
      }
    }
    spaces();
    if (!peek(']')) return fail("expected ']'");
    ++pos_;
    return {};
  }

  static void add_extra(std::vector<std::string>& out, std::string_view extra) {
    if (std::find(out.begin(), out.end(), extra) == out.end()) out.emplace_back(extra);
  }

  // The longest specifier (operator and version) at the cursor, or nothing.
  std::optional<std::string_view> specifier_token() {
    std::string_view rest = text_.substr(pos_);
    std::string_view op;
    for (std::string_view candidate : kMarkerOperators) {
      if (rest.starts_with(candidate)) {
        op = candidate;
        break;
      }
    }
    if (op.empty()) return std::nullopt;
    std::string_view after = trim_start_white_space(rest.substr(op.size()));
    std::size_t version_length = 0;
    if (op == "===") {
      while (version_length < after.size()) {
        const auto cp = core::text::decode_utf8(after.substr(version_length));
        if (cp && (is_white_space(cp->value) || cp->value == U';' || cp->value == U')')) break;
        version_length += cp ? cp->length : 1;
      }
    } else {
      const bool matching = op == "==" || op == "!=";
      VersionScanner scan(after);
      auto scanned = scan.scan_version(matching, matching);
      if (!scanned) return std::nullopt;
      if (op == "~=" && scanned->parts.release.size() < 2) return std::nullopt;
      version_length = scan.position();
    }
    const std::size_t length = rest.size() - after.size() + version_length;
    const auto token = rest.substr(0, length);
    pos_ += length;
    return token;
  }

  core::Result<VersionSpecifiers> specifier_list() {
    const bool parenthesised = peek('(');
    if (parenthesised) {
      ++pos_;
      spaces();
    }
    std::string joined;
    while (auto token = specifier_token()) {
      joined += *token;
      spaces();
      if (!peek(',')) break;
      joined.push_back(',');
      ++pos_;
      spaces();
    }
    if (parenthesised) {
      spaces();
      if (!peek(')')) return fail("expected ')'");
      ++pos_;
    }
    auto specs = VersionSpecifiers::parse(joined);
    if (!specs) return std::unexpected(specs.error().context("invalid requirement " + core::debug_quote(text_)));
    return specs;
  }

  core::Result<std::shared_ptr<const MarkerGroup>> marker_group(std::size_t depth) {
    if (depth > kMaxMarkerDepth) return fail("markers are nested too deeply");
    auto group = std::make_shared<MarkerGroup>();
    while (true) {
      auto term = DIDIZ_TRY(marker_term(depth));
      group->terms.push_back(std::move(term));
      if (keyword("and")) {
        group->joins.push_back(MarkerJoin::kAnd);
        pos_ += 3;
      } else if (keyword("or")) {
        group->joins.push_back(MarkerJoin::kOr);
        pos_ += 2;
      } else {
        break;
      }
    }
    return std::shared_ptr<const MarkerGroup>(std::move(group));
  }

  core::Result<MarkerGroup::Term> marker_term(std::size_t depth) {
    spaces();
    MarkerGroup::Term term;
    if (peek('(')) {
      ++pos_;
      spaces();
      auto inner = DIDIZ_TRY(marker_group(depth + 1));
      spaces();
      if (!peek(')')) return fail("expected ')' closing the marker group");
      ++pos_;
      term.value = std::move(inner);
    } else {
      MarkerComparison cmp;
      auto left = DIDIZ_TRY(marker_operand());
      spaces();
      auto op = DIDIZ_TRY(marker_operator());
      spaces();
      auto right = DIDIZ_TRY(marker_operand());
      cmp.left = std::move(left);
      cmp.op = std::move(op);
      cmp.right = std::move(right);
      // Extras match by their normalised names, so compare against that.
      if (cmp.left.is_variable && cmp.left.text == "extra" && !cmp.right.is_variable)
        cmp.right.text = normalize_project_name(cmp.right.text);
      else if (cmp.right.is_variable && cmp.right.text == "extra" && !cmp.left.is_variable)
        cmp.left.text = normalize_project_name(cmp.left.text);
      term.value = std::move(cmp);
    }
    spaces();
    return term;
  }

  core::Result<MarkerOperand> marker_operand() {
    for (std::string_view name : kVariables) {
      if (keyword(name)) {
        pos_ += name.size();
        std::string normal(name);
        std::replace(normal.begin(), normal.end(), '.', '_');
        if (normal == "python_implementation") normal = "platform_python_implementation";
        return MarkerOperand{true, std::move(normal)};
      }
    }
    if (peek('\'') || peek('"')) {
      const char quote = text_[pos_];
      const std::size_t close = text_.find(quote, pos_ + 1);
      if (close != std::string_view::npos) {
        MarkerOperand operand{false, std::string(text_.substr(pos_ + 1, close - pos_ - 1))};
        pos_ = close + 1;
        return operand;
      }
    }
    return fail("expected a marker variable or a quoted string");
  }

  core::Result<std::string> marker_operator() {
    if (keyword("in")) {
      pos_ += 2;
      return std::string("in");
    }
    if (keyword("not")) {
      pos_ += 3;
      if (!spaces()) return fail("expected white space after 'not'");
      if (!keyword("in")) return fail("expected 'in' after 'not'");
      pos_ += 2;
      return std::string("not in");
    }
    for (std::string_view op : kMarkerOperators) {
      if (text_.substr(pos_).starts_with(op)) {
        pos_ += op.size();
        return std::string(op);
      }
    }
    return fail("expected a marker operator (<=, <, !=, ==, >=, >, ~=, ===, in, not in)");
  }

  // A direct reference names its scheme; file URLs carry "//" like
  // installers write them, and every other scheme a host.
  static bool acceptable_url(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const char first = url[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (char c : url.substr(0, colon))
      if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
    const std::string_view scheme = url.substr(0, colon);
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "file") return rest.starts_with("//");
    bool is_file = scheme.size() == 4;
    for (std::size_t i = 0; is_file && i < 4; ++i) is_file = (scheme[i] | 0x20) == "file"[i];
    if (is_file) return false;  // "FILE:" does not round-trip as a file URL
    if (!rest.starts_with("//")) return false;
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    return !authority.empty();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

core::Result<Requirement> Requirement::parse(std::string_view text) {
  RequirementParser parser(text);
  return parser.requirement();
}

std::optional<std::string_view> validate_dependency_specifier(std::string_view value) {
  if (Requirement::parse(value)) return std::nullopt;
  return kInvalidDependencySpecifier;
}

core::Result<Marker> Marker::parse(std::string_view text) {
  RequirementParser parser(text);
  return parser.whole_marker();
}

std::string Marker::to_string() const { return format_group(*root_, true); }

}  // namespace didiz::pypi
