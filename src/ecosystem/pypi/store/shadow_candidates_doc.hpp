#pragma once
// The API description of the shadow query of virtual repositories (GET
// /+shadow/candidates): which member supplied each artifact of one project
// and which candidates were shadowed. Every text is part of the published
// document.
//
// Pure construction; safe from any thread.

#include "driver/api_doc/openapi_model.hpp"

namespace didiz::pypi {

inline constexpr std::string_view kShadowCandidatesPath = "/+shadow/candidates";

driver::api_doc::OperationDescription describe_shadow_candidates_operation();

}  // namespace didiz::pypi
