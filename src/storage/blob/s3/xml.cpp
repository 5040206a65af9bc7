#include "storage/blob/s3/xml.hpp"

#include <expat.h>

#include <memory>

#include "core/try.hpp"

namespace didiz::storage::blob::s3 {
namespace {

struct ParseState {
  XML_Parser parser = nullptr;
  std::vector<XmlElement*> stack;
  XmlElement root;
  bool have_root = false;
  std::size_t elements = 0;
  std::string failure;

  void stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

std::string local_name(const XML_Char* name) {
  std::string_view n(name);
  auto bar = n.rfind('|');
  return std::string(bar == std::string_view::npos ? n : n.substr(bar + 1));
}

void on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<ParseState*>(data);
  if (++s->elements > kMaxXmlElements) return s->stop("too many elements");
  if (s->stack.size() >= kMaxXmlDepth) return s->stop("nested too deeply");
  if (s->stack.empty()) {
    if (s->have_root) return s->stop("more than one root element");
    s->have_root = true;
    s->root.name = local_name(name);
    s->stack.push_back(&s->root);
    return;
  }
  auto& kids = s->stack.back()->children;
  kids.push_back(XmlElement{local_name(name), {}, {}});
  s->stack.push_back(&kids.back());
}

void on_end(void* data, const XML_Char*) {
  auto* s = static_cast<ParseState*>(data);
  if (!s->stack.empty()) s->stack.pop_back();
}

void on_text(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<ParseState*>(data);
  if (!s->stack.empty()) s->stack.back()->text.append(text, static_cast<std::size_t>(len));
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<ParseState*>(data)->stop("document type declarations are not accepted");
}

void on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                    const XML_Char*, const XML_Char*) {
  static_cast<ParseState*>(data)->stop("entity declarations are not accepted");
}

void on_skipped_entity(void* data, const XML_Char*, int) {
  static_cast<ParseState*>(data)->stop("undefined entity reference");
}

}  // namespace

const XmlElement* XmlElement::child(std::string_view local) const {
  for (const auto& c : children) {
    if (c.name == local) return &c;
  }
  return nullptr;
}

std::optional<std::string> XmlElement::child_text(std::string_view local) const {
  const auto* c = child(local);
  if (!c) return std::nullopt;
  return c->text;
}

std::expected<XmlElement, S3ErrorKind> parse_xml(std::string_view text) {
  if (text.size() > kMaxXmlBytes) return std::unexpected(S3ErrorKind::other("answer too large"));
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, '|'), &XML_ParserFree);
  if (!parser) return std::unexpected(S3ErrorKind::other("out of memory"));
  ParseState state;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetEntityDeclHandler(parser.get(), on_entity_decl);
  XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  auto status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  if (!state.failure.empty()) return std::unexpected(S3ErrorKind::other(state.failure));
  if (status != XML_STATUS_OK) return std::unexpected(S3ErrorKind::other(XML_ErrorString(XML_GetErrorCode(parser.get()))));
  if (!state.have_root) return std::unexpected(S3ErrorKind::other("no root element"));
  return std::move(state.root);
}

std::optional<S3ErrorDocument> parse_error_document(std::string_view body) {
  auto doc = parse_xml(body);
  if (!doc || doc->name != "Error") return std::nullopt;
  auto code = doc->child_text("Code");
  if (!code || code->empty()) return std::nullopt;
  return S3ErrorDocument{std::move(*code), doc->child_text("Message").value_or("")};
}

std::expected<ListPage, S3ErrorKind> parse_list_objects(std::string_view body) {
  auto doc = DIDIZ_TRY(parse_xml(body));
  if (doc.name != "ListBucketResult") return std::unexpected(S3ErrorKind::other("not a ListBucketResult"));
  ListPage page;
  page.truncated = doc.child_text("IsTruncated").value_or("false") == "true";
  page.next_token = doc.child_text("NextContinuationToken");
  for (const auto& c : doc.children) {
    if (c.name == "Contents") page.keys.push_back(c.child_text("Key"));
  }
  return page;
}

std::expected<std::optional<std::string>, S3ErrorKind> parse_initiate_upload(std::string_view body) {
  auto doc = DIDIZ_TRY(parse_xml(body));
  auto id = doc.child_text("UploadId");
  if (!id || id->empty()) return std::optional<std::string>();
  return id;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace didiz::storage::blob::s3
