// Fuzzes the credential readers (shared INI files, the JSON documents of the
// container endpoint and instance metadata): they never fail loudly, never
// quote what they read in an error, and a found key pair is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/blob/s3/credentials.hpp"

namespace s3 = didiz::storage::blob::s3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (bool config : {false, true}) {
    for (std::string_view profile : {"default", "work"}) {
      auto c = s3::credentials_from_ini(input, profile, config);
      if (c && (c->access_key_id.empty() || c->secret_access_key.empty())) std::abort();
    }
  }
  auto doc = s3::parse_credentials_document(input);
  if (doc && (doc->access_key_id.empty() || doc->secret_access_key.empty())) std::abort();
  if (!doc && input.size() > 64 && doc.error().other_text().find(input) != std::string::npos) std::abort();
  return 0;
}
