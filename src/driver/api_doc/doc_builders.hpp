#pragma once
// Small builders the operation descriptions share, the description of the
// full-text search operation, and the assembly of the whole document.
//
// Thread-safety: pure construction; every call returns a new value.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/api_doc/openapi_model.hpp"
#include "driver/api_doc/security_docs.hpp"

namespace didiz::driver::api_doc {

// The `route` path parameter of operations whose path carries an index route.
ParameterDescription route_parameter_doc();
// A response with one `content` entry under `media_type` whose example is
// `example` as a JSON string.
ResponseDescription media_response_doc(std::string_view description, std::string_view media_type,
                                       std::string_view example);
// A response with one "application/json" entry whose example is `example`.
ResponseDescription json_response_doc(std::string_view description, Value example);
// The complete description of the search operation at "/+search" (without
// its security requirements, which the document adds).
OperationDescription search_operation_doc();

// An ecosystem adapter's contribution: adds its operations to `paths`
// (replacing templates it owns) and answers the map. `reads_protected`: some
// configured index needs credentials for reads.
class EcosystemApiDocs {
 public:
  virtual ~EcosystemApiDocs() = default;
  virtual Paths describe(Paths paths, bool reads_protected) const = 0;
};

// The service's document: the search operation, then each adapter's
// contribution in order, and the four security schemes. Cannot fail.
ApiDocument build_openapi_document(const std::vector<std::shared_ptr<const EcosystemApiDocs>>& adapters,
                                   bool reads_protected, std::string version);

}  // namespace didiz::driver::api_doc
