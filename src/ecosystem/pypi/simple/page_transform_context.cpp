#include "ecosystem/pypi/simple/page_transform_context.hpp"

#include <algorithm>

#include "core/text/ascii_case.hpp"

namespace didiz::pypi {

using core::text::ascii_iequals;

PageTransformContext build_page_transform_context(IndexPolicy policy, std::string route, std::string project,
                                                  std::vector<IncomingFile> hosted_files,
                                                  std::vector<std::string> extra_versions,
                                                  const std::map<std::string, FileOverride>& overrides) {
  std::vector<std::string> hosted_names;
  hosted_names.reserve(hosted_files.size());
  for (const IncomingFile& f : hosted_files) hosted_names.push_back(f.filename);
  std::sort(hosted_names.begin(), hosted_names.end());

  PageTransformContext context;
  // Built from the sorted sequence in one pass; duplicates collapse.
  context.withheld_upstream_names = std::set<std::string>(std::make_move_iterator(hosted_names.begin()),
                                                          std::make_move_iterator(hosted_names.end()));
  for (const auto& [name, override] : overrides) {
    if (override.hidden) {
      context.withheld_upstream_names.insert(name);
      context.withheld_hosted_names.insert(context.withheld_hosted_names.end(), name);
    }
    if (override.yanked.is_yanked()) {
      context.yanked_overrides.emplace_hint(context.yanked_overrides.end(), name, override.yanked);
    }
  }
  context.policy = std::move(policy);
  context.route = std::move(route);
  context.project = std::move(project);
  context.hosted_files = std::move(hosted_files);
  context.extra_versions = std::move(extra_versions);
  return context;
}

bool is_metadata_sibling_distribution(std::string_view filename) {
  const std::size_t dot = filename.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && ascii_iequals(filename.substr(dot + 1), "whl")) return true;
  return filename.size() >= 7 && ascii_iequals(filename.substr(filename.size() - 7), ".tar.gz");
}

std::string remote_metadata_url(std::string_view file_url) {
  const std::size_t cut = std::min(file_url.find('?'), file_url.find('#'));
  std::string out;
  out.reserve(file_url.size() + 9);
  out.append(file_url.substr(0, cut));
  out += ".metadata";
  if (cut != std::string_view::npos) out.append(file_url.substr(cut));
  return out;
}

}  // namespace didiz::pypi
