#include "ecosystem/pypi/store/mirror_support.hpp"

#include <fmt/format.h>

namespace didiz::pypi {

core::Result<IncomingDetail> parse_cached_project_detail(std::string_view project, std::string_view body) {
  std::string context = fmt::format("parse cached project {}", project);
  auto detail = deserialize_incoming_detail(body);
  if (!detail) return std::unexpected(core::Error(detail.error().message()).context(std::move(context)));
  return std::move(*detail);
}

void record_skipped_page(std::string& report, MirrorRunCounters& counters, std::string_view index,
                         std::string_view project, std::string_view reason) {
  report.append("page\t").append(index).push_back('\t');
  report.append(project).append("\t\t\t\t\tskipped\t").append(reason).push_back('\n');
  ++counters.skipped_files;
}

std::uint64_t index_fetch_concurrency(std::span<const driver::rate_limit::IndexAdmissionSnapshot> limits,
                                      std::string_view index) {
  constexpr std::uint64_t kDefault = 8;
  for (const auto& entry : limits) {
    if (entry.index == index) return entry.limit == 0 ? kDefault : entry.limit;
  }
  return kDefault;
}

}  // namespace didiz::pypi
