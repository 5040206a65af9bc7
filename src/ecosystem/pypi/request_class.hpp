#pragma once
// The rate-limit class of a request under a Python index route: metadata and
// provenance sidecars of files are "metadata", distribution files and archive
// inspection "artifact", everything else (index pages, JSON, search)
// "listing". The path is the request path after the route, leading slashes
// ignored; tests are plain byte-substring tests, case-sensitive.
//
// Pure function, no allocation; safe from any thread.

#include <string_view>

#include "driver/rate_limit/rate_limit_class.hpp"

namespace didiz::pypi {

driver::rate_limit::RateLimitClass pypi_request_class(std::string_view path);

}  // namespace didiz::pypi
