// Fuzzes the core-metadata parser and the value checks that run on what it
// returns (licence expressions, contact addresses). The parser must either
// refuse with one of its four errors or give a record whose single-use texts
// are trimmed, and never crash or run away on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ecosystem/pypi/contact.hpp"
#include "ecosystem/pypi/core_metadata.hpp"
#include "ecosystem/pypi/license_expression.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace pypi = didiz::pypi;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_trimmed(const std::optional<std::string>& value) {
  if (value) require(!value->empty() && pypi::trim_white_space(*value) == *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto meta = pypi::parse_core_metadata(input);
  if (!meta) {
    require(!meta.error().message().empty());
    return 0;
  }
  require(pypi::trim_white_space(meta->name) == meta->name);
  require(pypi::trim_white_space(meta->version) == meta->version);
  for (const auto* field : {&meta->metadata_version, &meta->summary, &meta->author_email, &meta->maintainer_email,
                            &meta->license, &meta->license_expression, &meta->requires_python}) {
    check_trimmed(*field);
  }
  for (const auto& keyword : meta->keywords) require(!keyword.empty());
  (void)pypi::validate_license_expression(*meta);
  (void)pypi::check_license_expression(input);
  if (meta->author_email) (void)pypi::validate_contact_emails(*meta->author_email);
  (void)pypi::validate_contact_emails(input);
  return 0;
}
