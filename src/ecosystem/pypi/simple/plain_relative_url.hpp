#pragma once
// Resolution of the commonest relative file links of a project page
// ("../../packages/ab/x.whl", "x.tar.gz", "/packages/x.whl") against an http
// or https base, without the full URL parser.
//
// The answer is the href the full parser gives for the same reference and
// base. Anything the shortcut does not cover (another scheme, a colon,
// percent sign, query, fragment, backslash, blank or non-ASCII byte, a
// scheme-relative "//", an empty reference) is declined, and the caller
// runs the full parser.
//
// Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace didiz::pypi {

// The resolved href of `reference` against `base`, or nothing when the
// reference is not of the plain path form handled here.
std::optional<std::string> resolve_plain_relative_url(const core::url::Url& base, std::string_view reference);

}  // namespace didiz::pypi
