#include "ecosystem/pypi/serving/browse_page.hpp"

namespace didiz::pypi {

namespace {

using core::codec::JsonWriter;

void text_member(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void optional_text_member(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) text_member(w, key, *value);
}

template <class T, class Write>
void list_member(JsonWriter& w, std::string_view key, const std::vector<T>& items, Write write) {
  w.key(key);
  w.begin_array();
  for (const T& item : items) write(w, item);
  w.end_array();
}

// The page's and rows' lists are left out when empty.
template <class T, class Write>
void nonempty_list_member(JsonWriter& w, std::string_view key, const std::vector<T>& items, Write write) {
  if (!items.empty()) list_member(w, key, items, write);
}

void write_badge(JsonWriter& w, const BrowseBadge& badge) {
  w.begin_object();
  text_member(w, "label", badge.label);
  text_member(w, "class", badge.style_class);
  optional_text_member(w, "hint", badge.hint);
  w.end_object();
}

void write_property(JsonWriter& w, const BrowseProperty& property) {
  w.begin_object();
  text_member(w, "label", property.label);
  text_member(w, "value", property.value);
  optional_text_member(w, "href", property.href);
  w.end_object();
}

void write_cell(JsonWriter& w, const BrowseCell& cell) {
  w.begin_object();
  text_member(w, "text", cell.text);
  optional_text_member(w, "href", cell.href);
  w.key("code");
  w.boolean(cell.code);
  w.end_object();
}

void write_action(JsonWriter& w, const UiAction& action) {
  w.begin_object();
  text_member(w, "label", action.label);
  text_member(w, "method", ui_action_method_text(action.method));
  text_member(w, "endpoint", action.endpoint);
  w.key("destructive");
  w.boolean(action.destructive);
  w.end_object();
}

void write_row(JsonWriter& w, const BrowseRow& row) {
  w.begin_object();
  nonempty_list_member(w, "cells", row.cells, write_cell);
  nonempty_list_member(w, "badges", row.badges, write_badge);
  nonempty_list_member(w, "actions", row.actions, write_action);
  w.end_object();
}

void write_text(JsonWriter& w, const std::string& text) { w.string(text); }

void write_fields(JsonWriter& w, const MarkupSection& s) {
  text_member(w, "kind", "markup");
  text_member(w, "heading", s.heading);
  text_member(w, "html", s.html);
  optional_text_member(w, "notice", s.notice);
}

void write_fields(JsonWriter& w, const PropertiesSection& s) {
  text_member(w, "kind", "properties");
  text_member(w, "heading", s.heading);
  list_member(w, "entries", s.entries, write_property);
}

void write_fields(JsonWriter& w, const LinksSection& s) {
  text_member(w, "kind", "links");
  text_member(w, "heading", s.heading);
  list_member(w, "entries", s.entries, write_browse_link);
  text_member(w, "empty", s.empty);
}

void write_fields(JsonWriter& w, const TableSection& s) {
  text_member(w, "kind", "table");
  text_member(w, "heading", s.heading);
  list_member(w, "columns", s.columns, write_text);
  list_member(w, "rows", s.rows, write_row);
  text_member(w, "empty", s.empty);
}

void write_fields(JsonWriter& w, const ContentSection& s) {
  text_member(w, "kind", "content");
  text_member(w, "heading", s.heading);
  text_member(w, "text", s.text);
  if (s.size) {
    w.key("size");
    w.unsigned_integer(*s.size);
  }
  w.key("offset");
  w.unsigned_integer(s.offset);
  if (s.next) {
    w.key("next");
    write_browse_link(w, *s.next);
  }
}

}  // namespace

std::string_view ui_action_method_text(UiActionMethod method) {
  switch (method) {
    case UiActionMethod::kPut:
      return "put";
    case UiActionMethod::kPost:
      return "post";
    case UiActionMethod::kDelete:
      return "delete";
  }
  return "post";
}

void write_browse_link(JsonWriter& w, const BrowseLink& link) {
  w.begin_object();
  text_member(w, "label", link.label);
  text_member(w, "href", link.href);
  w.end_object();
}

void write_browse_section(JsonWriter& w, const BrowseSection& section) {
  w.begin_object();
  std::visit([&](const auto& s) { write_fields(w, s); }, section);
  w.end_object();
}

void write_browse_page(JsonWriter& w, const BrowsePage& page) {
  w.begin_object();
  nonempty_list_member(w, "breadcrumbs", page.breadcrumbs, write_browse_link);
  text_member(w, "title", page.title);
  optional_text_member(w, "subtitle", page.subtitle);
  optional_text_member(w, "summary", page.summary);
  optional_text_member(w, "command", page.command);
  nonempty_list_member(w, "badges", page.badges, write_badge);
  nonempty_list_member(w, "sections", page.sections, write_browse_section);
  nonempty_list_member(w, "actions", page.actions, write_action);
  w.end_object();
}

std::string browse_section_json(const BrowseSection& section) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  write_browse_section(w, section);
  return out;
}

std::string browse_page_json(const BrowsePage& page) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  write_browse_page(w, page);
  return out;
}

}  // namespace didiz::pypi
