#pragma once
// What the streaming rewrite of an upstream JSON project page is told before
// its first byte: the index policy, the route and project, the hosted files
// merged ahead of the upstream ones, extra versions, and the sets derived
// from hosted files and file overrides (which upstream and hosted files are
// withheld, which files get another "yanked" value). Also the two small file
// rules the rewrite applies to each upstream entry's metadata link.
//
// Values and pure functions; a built context is read-only and may be shared
// between threads.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"
#include "ecosystem/pypi/policy/publication_policy.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"
#include "ecosystem/pypi/store/overrides.hpp"

namespace didiz::pypi {

struct PageTransformContext {
  IndexPolicy policy;   // rule settings and publication rules of the index
  std::string route;    // index route, e.g. "team/catalog": local file paths start with it
  std::string project;  // name policy decisions are made for
  std::vector<IncomingFile> hosted_files;  // written ahead of the upstream files
  std::vector<std::string> extra_versions;
  std::optional<core::url::Url> base_url;  // relative upstream file URLs resolve against it
  std::set<std::string> withheld_upstream_names;
  std::set<std::string> withheld_hosted_names;
  std::map<std::string, YankState> yanked_overrides;
  // sha256 of a file -> sha256 of its core metadata, for metadata held locally
  // although the upstream does not advertise it.
  std::map<std::string, std::string> known_metadata_digests;
};

// The context of a page read-through: upstream files named like a hosted file
// or hidden by an override are withheld, hosted files hidden by an override
// too, and every override that replaces "yanked" becomes a yanked override.
// No base URL and no known metadata digests.
PageTransformContext build_page_transform_context(IndexPolicy policy, std::string route, std::string project,
                                                  std::vector<IncomingFile> hosted_files,
                                                  std::vector<std::string> extra_versions,
                                                  const std::map<std::string, FileOverride>& overrides);

// A wheel (text after the last "." is "whl", ASCII case ignored, that "." not
// the first character) or a name ending in ".tar.gz" (case ignored): the
// kinds of file whose core metadata sits beside the file upstream.
bool is_metadata_sibling_distribution(std::string_view filename);

// `file_url` with ".metadata" inserted before its first "?" or "#" (at the
// end when it has neither).
std::string remote_metadata_url(std::string_view file_url);

}  // namespace didiz::pypi
