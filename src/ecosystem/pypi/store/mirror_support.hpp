#pragma once
// Small steps the mirror run, its prefetch and its verification share: reading
// a cached project page with a readable error, recording a skipped page in the
// tab-separated mirror report, and how many upstream downloads of an index may
// run at once.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "driver/rate_limit/upstream_admission.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"

namespace didiz::pypi {

struct MirrorRunCounters {
  std::uint64_t packages_seen = 0;
  std::uint64_t files_downloaded = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t skipped_files = 0;
  friend bool operator==(const MirrorRunCounters&, const MirrorRunCounters&) = default;
};

// The page as a project detail; a failure under "parse cached project {name}".
core::Result<IncomingDetail> parse_cached_project_detail(std::string_view project, std::string_view body);

// Appends "page", index, project, four empty columns, "skipped", reason
// (tab-separated, unescaped, ended by a line feed) and counts a skipped file.
void record_skipped_page(std::string& report, MirrorRunCounters& counters, std::string_view index,
                         std::string_view project, std::string_view reason);

// The configured cap of the first entry named `index`; 8 without one or for a
// cap of 0.
std::uint64_t index_fetch_concurrency(std::span<const driver::rate_limit::IndexAdmissionSnapshot> limits,
                                      std::string_view index);

}  // namespace didiz::pypi
