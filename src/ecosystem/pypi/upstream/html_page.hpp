#pragma once
// Reading an upstream project page in the PEP 503 HTML form into the JSON
// page model, so that everything past the fetch works on one model.
//
// A small lenient tokenizer of our own turns the page into a flat list of
// start tags (name, attributes with raw values or bare) in document order;
// comments, end tags and the content of raw-text elements (script, style,
// title, ...) are skipped, and a later duplicate attribute on one element is
// dropped, as browsers do. Values are decoded only when read, by the HTML
// standard's attribute rules (named references by longest match, a legacy
// name followed by "=" or a letter or digit left as written, numeric
// references through the Windows-1252 table).
//
// The parse is lenient: anchors it cannot use are skipped. Only a page of
// 4 GiB or more and invalid page meta tags fail.
//
// Pure functions; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"

namespace didiz::pypi {

struct HtmlAttribute {
  std::string_view name;                  // as written
  std::optional<std::string_view> value;  // raw; absent for a bare attribute
};

// One start tag. Views point into the page text.
struct HtmlElement {
  std::string_view name;  // as written
  std::vector<HtmlAttribute> attributes;
};

// The start tags of `page` in document order.
std::vector<HtmlElement> tokenize_html_elements(std::string_view page);

// `raw` (bytes, invalid UTF-8 replaced by U+FFFD) with its character
// references decoded as an attribute value.
std::string decode_html_attribute_value(std::string_view raw);

// The decoded value of the attribute named `name` (exact case first, then
// ignoring ASCII case) that carries a value; nothing when there is none.
std::optional<std::string> read_html_attribute(const HtmlElement& element, std::string_view name);
// Whether the element carries the attribute at all, bare or with a value.
bool html_attribute_present(const HtmlElement& element, std::string_view name);
// "data-core-metadata" / "data-dist-info-metadata": absent or exactly "false"
// is not available; a value with "=" gives one digest (text before the first
// "=" to text after it); anything else, bare included, is available.
MetadataMarker read_metadata_attribute(const HtmlElement& element, std::string_view name);

// "%XX" decoded; a "%" without two hexadecimal digits stays; "+" stays; the
// bytes are then read as UTF-8 with U+FFFD for invalid sequences.
std::string percent_decode_lossy(std::string_view text);

// The last non-empty path segment of `url` (trailing "/" removed),
// percent-decoded; nothing when it is empty.
std::optional<std::string> file_name_from_url(const core::url::Url& url);

// The page read into the model: `project` as its name, API version "1.0",
// no versions, one file per usable anchor in document order, the project
// status from the page's meta tags. Relative links resolve against the first
// `base` element before any `a` or `link` element, else `page_url`.
std::expected<IncomingDetail, SimpleParseError> parse_html_project_page(std::string_view project,
                                                                        std::string_view page,
                                                                        const core::url::Url& page_url);

}  // namespace didiz::pypi
