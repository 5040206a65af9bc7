#include "ecosystem/pypi/serving/markdown_description.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/invariant.hpp"
#include "core/url/url.hpp"
#include "ecosystem/pypi/simple/render_html.hpp"

namespace didiz::pypi {

namespace {

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// The extension registry is process-wide and its first filling is not
// guarded by the library.
void register_extensions_once() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

void attach_extension(cmark_parser* parser, const char* name) {
  cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
  if (extension == nullptr) core::invariant_failed("cmark-gfm lacks its core extension");
  cmark_parser_attach_syntax_extension(parser, extension);
}

// A refused link or image gives way to its children, in its place.
void unwrap(cmark_node* node) {
  while (cmark_node* child = cmark_node_first_child(node)) cmark_node_insert_before(node, child);
  cmark_node_free(node);
}

// Author markup becomes text: an inline fragment a text node (the writer
// escapes it), a block keeps its place with its content escaped once.
void show_as_text(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  const std::string_view content = literal != nullptr ? literal : "";
  if (cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE) {
    cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(text, std::string(content).c_str());
    cmark_node_insert_before(node, text);
    cmark_node_free(node);
    return;
  }
  std::string escaped;
  html_escape_into(escaped, content, HtmlEscapeMode::Attribute);
  cmark_node_set_literal(node, escaped.c_str());
}

void filter_tree(cmark_node* document) {
  // Collected first: the edits below would disturb a running iterator.
  std::vector<cmark_node*> refused, markup;
  {
    std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(document));
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* node = cmark_iter_get_node(it.get());
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
          const char* url = cmark_node_get_url(node);
          if (!is_allowed_link_destination(url != nullptr ? url : "")) refused.push_back(node);
          break;
        }
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
          markup.push_back(node);
          break;
        default:
          break;
      }
    }
  }
  // Outer nodes come first; unwrapping one moves (never frees) the ones inside.
  for (cmark_node* node : refused) unwrap(node);
  for (cmark_node* node : markup) show_as_text(node);
}

}  // namespace

bool is_allowed_link_destination(std::string_view destination) {
  auto url = core::url::Url::parse(destination);
  if (!url) return url.error().message() == core::url::url_error_text(core::url::UrlParseError::kRelativeWithoutBase);
  return url->scheme() == "http" || url->scheme() == "https" || url->scheme() == "mailto";
}

std::string render_markdown_description(std::string_view markdown) {
  register_extensions_once();
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  attach_extension(parser.get(), "table");
  attach_extension(parser.get(), "strikethrough");
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
  filter_tree(document.get());
  char* html = cmark_render_html(document.get(), CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out(html);
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace didiz::pypi
