#pragma once
// The XML answers of S3, read with libexpat into small records.
//
// Answers are parsed whole from memory, bounded: at most kMaxXmlBytes of
// input, kMaxXmlDepth nesting levels and kMaxXmlElements elements. A document
// type declaration, an entity declaration or an entity reference other than
// the five predefined ones ends the parse (no DTD is ever read), so an answer
// cannot expand or reach outside itself. Namespaces are dropped: elements are
// matched by their local names.
//
// Thread-safety: pure functions.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/blob/s3/error_kind.hpp"

namespace didiz::storage::blob::s3 {

inline constexpr std::size_t kMaxXmlBytes = 8u << 20;
inline constexpr std::size_t kMaxXmlDepth = 16;
inline constexpr std::size_t kMaxXmlElements = 200'000;

// A parsed element: local name, concatenated text and children in order.
struct XmlElement {
  std::string name;
  std::string text;
  std::vector<XmlElement> children;

  const XmlElement* child(std::string_view local_name) const;
  std::optional<std::string> child_text(std::string_view local_name) const;
};

// The document's root element, or a one-line reason the text is not one.
std::expected<XmlElement, S3ErrorKind> parse_xml(std::string_view text);

// <Error><Code/><Message/></Error>: the S3 error document.
struct S3ErrorDocument {
  std::string code;
  std::string message;
};
// The error document when `body` is one (root element "Error" with a Code).
std::optional<S3ErrorDocument> parse_error_document(std::string_view body);

struct ListPage {
  bool truncated = false;
  std::optional<std::string> next_token;  // NextContinuationToken
  // The Key of every Contents entry, absent when the entry has none.
  std::vector<std::optional<std::string>> keys;
};
// A ListObjectsV2 answer (root ListBucketResult).
std::expected<ListPage, S3ErrorKind> parse_list_objects(std::string_view body);

// The UploadId of an InitiateMultipartUploadResult, absent when missing or empty.
std::expected<std::optional<std::string>, S3ErrorKind> parse_initiate_upload(std::string_view body);

// Escapes text for an element's content.
std::string xml_escape(std::string_view text);

}  // namespace didiz::storage::blob::s3
