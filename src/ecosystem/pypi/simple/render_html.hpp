#pragma once
// The simple-API documents this server writes itself: the HTML project page,
// the HTML and JSON root listings, and the HTML escapers they (and the archive
// inspection pages) use.
//
// Installers parse these bytes, so every attribute name, attribute order, the
// hash chosen for the link fragment and the escaping are fixed: the project
// page link carries the "sha256" digest when there is one, else the first
// digest by name; both metadata attributes are written together; project page
// links end in "<br />", root links do not; apostrophes are never escaped by
// html_escape_into.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystem/pypi/simple/project_page.hpp"

namespace didiz::pypi {

enum class HtmlEscapeMode : std::uint8_t {
  Attribute,  // & < > and the double quote
  Text,       // & < > only
};

// Appends `text` escaped for `mode` to `out`; unescaped runs are copied whole.
void html_escape_into(std::string& out, std::string_view text, HtmlEscapeMode mode);

// `text` with &, <, >, the double quote and the apostrophe replaced by
// "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;".
std::string html_escape_all(std::string_view text);

// Appends the document head up to and including "<body>": the repository
// version meta, the status metas when `meta` has them, and the title.
void render_simple_html_head(std::string& out, std::string_view title, const PageMeta& meta);

// The PEP 503 project page of `detail` (its name, meta and files in order;
// its versions are not part of the HTML form).
std::string render_simple_detail_html(const IncomingDetail& detail);

// The HTML root listing: one link per project, to its normalised name
// (percent-encoded) followed by "/", with the listed name as the text.
std::string render_simple_root_html(const std::vector<std::string>& projects, const PageMeta& meta);

// The compact JSON root listing {"meta":{"api-version":..},"projects":[{"name":..},..]}.
std::string render_simple_root_json(const std::vector<std::string>& projects, std::string_view api_version);

}  // namespace didiz::pypi
