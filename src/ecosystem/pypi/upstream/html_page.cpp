#include "ecosystem/pypi/upstream/html_page.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/invariant.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"
#include "core/text/ascii_case.hpp"
#include "ecosystem/pypi/simple/file_entry_ops.hpp"
#include "ecosystem/pypi/upstream/html_entities.hpp"
#include "upstream/header_values.hpp"

namespace didiz::pypi {

using core::text::ascii_iequals;
using core::text::ascii_lower;
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Elements whose content is text up to their end tag, not markup.
constexpr std::string_view kRawTextElements[] = {"script",  "style",    "textarea", "title",    "xmp",
                                                 "iframe",  "noembed",  "noframes", "noscript", "plaintext"};

// Position after the end of the raw-text element `name` whose content starts at `from`.
std::size_t skip_raw_text(std::string_view page, std::size_t from, std::string_view name) {
  if (ascii_iequals(name, "plaintext")) return page.size();
  for (std::size_t at = page.find("</", from); at != std::string_view::npos; at = page.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after > page.size()) break;
    if (!ascii_iequals(page.substr(at + 2, name.size()), name)) continue;
    if (after == page.size() || is_space(page[after]) || page[after] == '>' || page[after] == '/') {
      const std::size_t close = page.find('>', after);
      return close == std::string_view::npos ? page.size() : close + 1;
    }
  }
  return page.size();
}

// Reads the start tag whose name begins at `i`; returns the position after it.
std::size_t read_start_tag(std::string_view page, std::size_t i, HtmlElement& element) {
  const std::size_t n = page.size();
  std::size_t start = i;
  while (i < n && !is_space(page[i]) && page[i] != '/' && page[i] != '>') ++i;
  element.name = page.substr(start, i - start);
  for (;;) {
    while (i < n && (is_space(page[i]) || page[i] == '/')) ++i;
    if (i >= n) return n;
    if (page[i] == '>') return i + 1;
    start = i;
    ++i;  // a first "=" belongs to the name
    while (i < n && !is_space(page[i]) && page[i] != '/' && page[i] != '>' && page[i] != '=') ++i;
    HtmlAttribute attribute{page.substr(start, i - start), std::nullopt};
    std::size_t j = i;
    while (j < n && is_space(page[j])) ++j;
    if (j < n && page[j] == '=') {
      ++j;
      while (j < n && is_space(page[j])) ++j;
      if (j < n && (page[j] == '"' || page[j] == '\'')) {
        const std::size_t close = page.find(page[j], j + 1);
        const std::size_t end = close == std::string_view::npos ? n : close;
        attribute.value = page.substr(j + 1, end - j - 1);
        i = end == n ? n : end + 1;
      } else {
        std::size_t end = j;
        while (end < n && !is_space(page[end]) && page[end] != '>') ++end;
        attribute.value = page.substr(j, end - j);
        i = end;
      }
    }
    const bool repeated = std::any_of(element.attributes.begin(), element.attributes.end(),
                                      [&](const HtmlAttribute& a) { return ascii_iequals(a.name, attribute.name); });
    if (!repeated) element.attributes.push_back(attribute);
  }
}

// Every prefix of every reference name -> the index of the name it completes,
// or -1 for a pure prefix.
const std::unordered_map<std::string_view, int>& reference_prefixes() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, int>();
    m->reserve(16384);
    for (std::size_t k = 0; k < kNamedReferenceCount; ++k) {
      const std::string_view name = kNamedReferences[k].name;
      for (std::size_t len = 1; len < name.size(); ++len) m->emplace(name.substr(0, len), -1);
      (*m)[name] = static_cast<int>(k);
    }
    return m;
  }();
  return *map;
}

// The numeric character reference table for 0x80-0x9F (Windows-1252); 0 keeps
// the code point itself.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes the reference after the "&" at `amp`; returns the position after
// it, or nothing when the "&" is to be copied literally.
std::optional<std::size_t> decode_reference(std::string_view text, std::size_t amp, std::string& out) {
  std::size_t i = amp + 1;
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    std::uint32_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (is_digit(c)) {
        d = c - '0';
      } else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
        d = ascii_lower(c) - 'a' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) {
        overflow = true;
        value = 0x110000;  // stays above the limit without wrapping
      }
    }
    if (i == digits_start) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    char32_t cp = value;
    if (overflow || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
      cp = 0xFFFD;
    } else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
      cp = kC1Replacements[value - 0x80];
    }
    core::text::append_utf8(out, cp);
    return i;
  }
  if (!is_alnum(text[i])) return std::nullopt;
  const auto& prefixes = reference_prefixes();
  int match = -1;
  std::size_t match_end = i;
  for (std::size_t end = i + 1; end <= text.size(); ++end) {
    const auto it = prefixes.find(text.substr(i, end - i));
    if (it == prefixes.end()) break;
    if (it->second >= 0) {
      match = it->second;
      match_end = end;
    }
  }
  if (match < 0) return std::nullopt;
  const NamedReference& ref = kNamedReferences[match];
  const bool ends_with_semicolon = text[match_end - 1] == ';';
  if (!ends_with_semicolon && match_end < text.size() &&
      (text[match_end] == '=' || is_alnum(text[match_end]))) {
    return std::nullopt;
  }
  core::text::append_utf8(out, ref.first);
  if (ref.second != 0) core::text::append_utf8(out, ref.second);
  return match_end;
}

const HtmlAttribute* find_attribute(const HtmlElement& element, std::string_view name) {
  for (const HtmlAttribute& a : element.attributes) {
    if (a.value && a.name == name) return &a;
  }
  for (const HtmlAttribute& a : element.attributes) {
    if (a.value && ascii_iequals(a.name, name)) return &a;
  }
  return nullptr;
}

struct PageMetaTexts {
  std::optional<std::string> version;
  std::optional<std::string> status;
  std::optional<std::string> reason;
};

void read_project_meta_tag(const HtmlElement& element, PageMetaTexts& texts) {
  const auto name = read_html_attribute(element, "name");
  if (!name) return;
  std::optional<std::string>* slot = nullptr;
  if (*name == "pypi:repository-version") {
    slot = &texts.version;
  } else if (*name == "pypi:project-status") {
    slot = &texts.status;
  } else if (*name == "pypi:project-status-reason") {
    slot = &texts.reason;
  } else {
    return;
  }
  *slot = read_html_attribute(element, "content");
}

constexpr std::string_view kHashNames[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};

DigestMap hashes_from_fragment(std::string_view fragment) {
  DigestMap hashes;
  const std::string decoded = percent_decode_lossy(fragment);
  std::string_view rest = decoded;
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq + 1 < piece.size()) {
      const std::string_view name = piece.substr(0, eq);
      if (std::find(std::begin(kHashNames), std::end(kHashNames), name) != std::end(kHashNames)) {
        hashes[std::string(name)] = std::string(piece.substr(eq + 1));
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return hashes;
}

std::optional<IncomingFile> read_anchor(const HtmlElement& anchor, const core::url::Url& base) {
  const auto href = read_html_attribute(anchor, "href");
  if (!href || href->empty()) return std::nullopt;
  auto resolved = base.join(*href);
  if (!resolved) return std::nullopt;
  auto filename = file_name_from_url(*resolved);
  if (!filename) return std::nullopt;
  IncomingFile file;
  file.filename = std::move(*filename);
  file.url = resolved->href_without_fragment();
  if (resolved->fragment()) file.hashes = hashes_from_fragment(*resolved->fragment());
  file.requires_python = read_html_attribute(anchor, "data-requires-python");
  file.upload_time = read_html_attribute(anchor, "data-upload-time");
  if (auto size = read_html_attribute(anchor, "data-size")) file.size = upstream::parse_header_u64(*size);
  if (html_attribute_present(anchor, "data-yanked")) {
    auto reason = read_html_attribute(anchor, "data-yanked");
    file.yanked = reason && !reason->empty() ? YankState::with_reason(std::move(*reason)) : YankState::yanked();
  }
  if (html_attribute_present(anchor, "data-gpg-sig")) {
    const auto value = read_html_attribute(anchor, "data-gpg-sig");
    if (!value || value->empty() || ascii_iequals(*value, "true")) {
      file.gpg_sig = true;
    } else if (ascii_iequals(*value, "false")) {
      file.gpg_sig = false;
    }
  }
  file.core_metadata = read_metadata_attribute(anchor, "data-core-metadata");
  file.dist_info_metadata = read_metadata_attribute(anchor, "data-dist-info-metadata");
  if (auto provenance = read_html_attribute(anchor, "data-provenance")) {
    file.provenance = ProvenanceLink::of(std::move(*provenance));
  }
  normalize_file_digests(file);
  drop_unaccepted_provenance_link(file);
  return file;
}

}  // namespace

std::vector<HtmlElement> tokenize_html_elements(std::string_view page) {
  std::vector<HtmlElement> elements;
  const std::size_t n = page.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = page.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    const char next = page[lt + 1];
    if (page.substr(lt, 4) == "<!--") {
      // "<!-->" and "<!--->" are empty comments.
      if (page.substr(lt + 4, 1) == ">") {
        i = lt + 5;
      } else if (page.substr(lt + 4, 2) == "->") {
        i = lt + 6;
      } else {
        const std::size_t end = page.find("-->", lt + 4);
        i = end == std::string_view::npos ? n : end + 3;
      }
    } else if (next == '!' || next == '?' || next == '/') {
      const std::size_t end = page.find('>', lt + 2);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (is_alpha(next)) {
      HtmlElement element;
      i = read_start_tag(page, lt + 1, element);
      const bool raw_text = std::any_of(std::begin(kRawTextElements), std::end(kRawTextElements),
                                        [&](std::string_view t) { return ascii_iequals(t, element.name); });
      elements.push_back(std::move(element));
      if (raw_text) i = skip_raw_text(page, i, elements.back().name);
    } else {
      i = lt + 1;
    }
  }
  return elements;
}

std::string decode_html_attribute_value(std::string_view raw) {
  std::string text = core::text::utf8_lossy(raw);
  std::size_t amp = text.find('&');
  if (amp == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (amp != std::string::npos) {
    out.append(text, copied, amp - copied);
    if (auto after = decode_reference(text, amp, out)) {
      copied = *after;
    } else {
      out += '&';
      copied = amp + 1;
    }
    amp = text.find('&', copied);
  }
  out.append(text, copied);
  return out;
}

std::optional<std::string> read_html_attribute(const HtmlElement& element, std::string_view name) {
  const HtmlAttribute* a = find_attribute(element, name);
  if (!a) return std::nullopt;
  return decode_html_attribute_value(*a->value);
}

bool html_attribute_present(const HtmlElement& element, std::string_view name) {
  return std::any_of(element.attributes.begin(), element.attributes.end(),
                     [&](const HtmlAttribute& a) { return ascii_iequals(a.name, name); });
}

MetadataMarker read_metadata_attribute(const HtmlElement& element, std::string_view name) {
  if (!html_attribute_present(element, name)) return MetadataMarker::not_available();
  const auto value = read_html_attribute(element, name);
  if (!value) return MetadataMarker::available();
  if (*value == "false") return MetadataMarker::not_available();
  const std::size_t eq = value->find('=');
  if (eq == std::string::npos) return MetadataMarker::available();
  return MetadataMarker::with_hashes({{value->substr(0, eq), value->substr(eq + 1)}});
}

std::string percent_decode_lossy(std::string_view text) {
  return core::text::utf8_lossy(core::text::percent_decode(text));
}

std::optional<std::string> file_name_from_url(const core::url::Url& url) {
  std::string path = url.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return percent_decode_lossy(last);
}

std::expected<IncomingDetail, SimpleParseError> parse_html_project_page(std::string_view project,
                                                                        std::string_view page,
                                                                        const core::url::Url& page_url) {
  if (page.size() >= (std::uint64_t{1} << 32)) {
    return std::unexpected(SimpleParseError::of(SimpleParseError::Kind::Html, "input is too long"));
  }
  const std::vector<HtmlElement> elements = tokenize_html_elements(page);

  core::url::Url base = page_url;
  for (const HtmlElement& e : elements) {
    if (ascii_iequals(e.name, "a") || ascii_iequals(e.name, "link")) break;
    if (!ascii_iequals(e.name, "base")) continue;
    if (auto href = read_html_attribute(e, "href")) {
      if (auto resolved = page_url.join(*href)) base = std::move(*resolved);
    }
    break;
  }

  PageMetaTexts texts;
  IncomingDetail detail;
  for (const HtmlElement& e : elements) {
    if (ascii_iequals(e.name, "meta")) {
      read_project_meta_tag(e, texts);
    } else if (ascii_iequals(e.name, "a")) {
      if (auto file = read_anchor(e, base)) detail.files.push_back(std::move(*file));
    }
  }
  auto meta = parse_page_meta(texts.version, texts.status, texts.reason);
  if (!meta) return std::unexpected(std::move(meta.error()));
  detail.name = std::string(project);
  detail.meta = PageMeta{"1.0", std::move(texts.status), std::move(texts.reason)};
  return detail;
}

}  // namespace didiz::pypi
