#pragma once
// The pieces the Python index's part of the API description is built from:
// request parameters, responses and examples that recur across the simple,
// file, version and upload operations, and the per-index project search
// operation. Their texts say exactly what the read routes do.
//
// Pure construction; every call returns a new value.

#include <string_view>

#include "driver/api_doc/openapi_model.hpp"

namespace didiz::pypi {

// The realm of the read routes' Basic challenge; the refused-read response
// below names it.
inline constexpr std::string_view kIndexReadRealm = "didiz";

// The media type of PEP 691 JSON pages.
inline constexpr std::string_view kSimpleJsonMediaType = "application/vnd.pypi.simple.v1+json";

// Header `Accept`: how clients rank the JSON and HTML forms.
driver::api_doc::ParameterDescription accept_header_param_doc();
// Path parameters: `sha256`, `project`, `version`, and `filename` with the
// caller's example.
driver::api_doc::ParameterDescription sha256_param_doc();
driver::api_doc::ParameterDescription project_param_doc();
driver::api_doc::ParameterDescription version_param_doc();
driver::api_doc::ParameterDescription filename_param_doc(std::string_view example);

// A response whose one media type is the PEP 691 JSON type with `example`.
driver::api_doc::ResponseDescription simple_json_response_doc(std::string_view description,
                                                              driver::api_doc::Value example);
// The 401 of an index without anonymous reads, naming the challenge.
driver::api_doc::ResponseDescription anonymous_read_refused_doc();
// The 403 of a credential without read rights.
driver::api_doc::ResponseDescription read_forbidden_doc();
// A policy denial body for `action` ("upload", "cached", "serve") refusing a
// 2048-byte file of flask under a 1024-byte limit.
driver::api_doc::ExampleDescription policy_denial_example_doc(std::string_view summary, std::string_view action);

// The per-index project search: query parameters q, type, availability,
// page and page_size in that order; answers 200 and 400.
driver::api_doc::OperationDescription search_operation_doc();

}  // namespace didiz::pypi
