#pragma once
// Project descriptions written in Markdown, turned into HTML that is safe to
// put on a web page: author-supplied markup is shown as text, and links and
// images whose destination is not a relative reference or an "http",
// "https" or "mailto" URL lose their element (their text stays).
//
// The description is parsed by cmark-gfm (CommonMark with the tables and
// strikethrough extensions), the parsed tree is edited, and cmark's own HTML
// writer writes it in unsafe mode: after the edit nothing unsafe is left, and
// cmark's safe mode would both drop raw HTML instead of showing it and keep
// destinations refused here.
//
// Pure functions; safe from any thread.

#include <string>
#include <string_view>

namespace didiz::pypi {

// True for a destination that parses as an absolute URL whose scheme (lower-
// cased by the URL parser) is "http", "https" or "mailto", and for one that
// fails to parse only because it is relative ("#install", "docs/", "../x",
// "//host/x", "a@b.example"); false for every other scheme and every other
// parse failure.
bool is_allowed_link_destination(std::string_view destination);

// The description as an HTML fragment. Raw HTML, block or inline, comes out
// escaped; a refused link gives way to its content, a refused image to its
// alternative text. Never fails.
std::string render_markdown_description(std::string_view markdown);

}  // namespace didiz::pypi
