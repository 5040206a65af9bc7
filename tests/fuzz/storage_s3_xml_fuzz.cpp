// Fuzzes the readers of S3's XML answers: whatever the bytes, parsing ends
// within its bounds, and escaped text read back as an element's content is the
// text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/blob/s3/xml.hpp"

namespace s3 = didiz::storage::blob::s3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)s3::parse_error_document(input);
  (void)s3::parse_list_objects(input);
  (void)s3::parse_initiate_upload(input);
  // Expat folds line ends to "\n", so texts with '\r' read back changed.
  auto doc = s3::parse_xml("<a>" + s3::xml_escape(input) + "</a>");
  if (doc && input.find('\r') == std::string_view::npos && doc->text != input) std::abort();
  return 0;
}
