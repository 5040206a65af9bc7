#pragma once
// The browse page view model as the Python index's browse endpoint answers
// it: a page of breadcrumbs, title, optional texts, badges, typed sections
// and actions, and the JSON writer of each record.
//
// Records are plain values built field by field; nothing is validated (an
// empty title or a table row with more cells than columns is written as it
// is). The writer is compact, with keys in declaration order: a section's
// "kind" first, then its fields; optional texts and the page's and rows'
// lists are left out when absent or empty, while a section's lists are
// always written.
//
// Thread-safety: plain values; the writers are pure.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/codec/json_writer.hpp"

namespace didiz::pypi {

struct BrowseLink {
  std::string label;
  std::string href;
};

struct BrowseBadge {
  std::string label;
  std::string style_class;  // written as "class"
  std::optional<std::string> hint;
};

struct BrowseProperty {
  std::string label;
  std::string value;
  std::optional<std::string> href;
};

struct BrowseCell {
  std::string text;
  std::optional<std::string> href;
  bool code = false;  // shown as code (digests, paths); always written
};

enum class UiActionMethod : std::uint8_t { kPut, kPost, kDelete };

struct UiAction {
  std::string label;
  UiActionMethod method = UiActionMethod::kPost;
  std::string endpoint;
  bool destructive = false;
};

struct BrowseRow {
  std::vector<BrowseCell> cells;
  std::vector<BrowseBadge> badges;
  std::vector<UiAction> actions;
};

// "markup": an HTML fragment and an optional note that goes with it.
struct MarkupSection {
  std::string heading;
  std::string html;
  std::optional<std::string> notice;
};

// "properties": a list of labelled values.
struct PropertiesSection {
  std::string heading;
  std::vector<BrowseProperty> entries;
};

// "links": a list of links, `empty` shown when there are none.
struct LinksSection {
  std::string heading;
  std::vector<BrowseLink> entries;
  std::string empty;
};

// "table": column headings and rows, `empty` shown when there are no rows.
struct TableSection {
  std::string heading;
  std::vector<std::string> columns;
  std::vector<BrowseRow> rows;
  std::string empty;
};

// "content": a stretch of a file's text starting at byte `offset`.
struct ContentSection {
  std::string heading;
  std::string text;
  std::optional<std::uint64_t> size;  // of the whole content, when known
  std::uint64_t offset = 0;
  std::optional<BrowseLink> next;  // the following stretch
};

using BrowseSection = std::variant<MarkupSection, PropertiesSection, LinksSection, TableSection, ContentSection>;

struct BrowsePage {
  std::vector<BrowseLink> breadcrumbs;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> summary;
  std::optional<std::string> command;
  std::vector<BrowseBadge> badges;
  std::vector<BrowseSection> sections;
  std::vector<UiAction> actions;
};

// "put", "post" or "delete".
std::string_view ui_action_method_text(UiActionMethod method);

// Each appends one JSON object as a value of `w`.
void write_browse_link(core::codec::JsonWriter& w, const BrowseLink& link);
void write_browse_section(core::codec::JsonWriter& w, const BrowseSection& section);
void write_browse_page(core::codec::JsonWriter& w, const BrowsePage& page);

std::string browse_section_json(const BrowseSection& section);
std::string browse_page_json(const BrowsePage& page);

}  // namespace didiz::pypi
