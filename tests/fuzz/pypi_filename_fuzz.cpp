// Fuzzes the grammars of Python distribution names: file names, versions,
// specifier sets and requirements. Whatever parses must keep its promises:
// a version's canonical text parses back to an equal version with the same
// text, a file name's parts obey the name and tag rules, and the lenient
// extractors return pieces of their input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/requirement.hpp"
#include "ecosystem/pypi/specifier.hpp"
#include "ecosystem/pypi/version.hpp"

namespace pypi = didiz::pypi;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view outer, std::string_view inner) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

void check_version(const pypi::Version& v) {
  const auto text = v.to_string();
  auto again = pypi::Version::parse(text);
  require(again.has_value() && *again == v && again->to_string() == text);
  require(v.without_trailing_zeros() == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto parsed = pypi::parse_distribution_filename(input)) {
    require(pypi::is_valid_project_name(parsed->name));
    require(parsed->normalized_name == pypi::normalize_project_name(parsed->name));
    require(parsed->version != nullptr);
    check_version(*parsed->version);
    require(parsed->python_tag.has_value() == (parsed->kind == pypi::DistributionKind::kWheel));
  } else {
    (void)parsed.error().message();
    (void)parsed.error().debug();
  }
  for (auto piece : {pypi::distribution_filename_project(input), pypi::distribution_filename_version_part(input),
                     pypi::distribution_filename_version(input)}) {
    if (piece) require(inside(input, *piece) && !piece->empty());
  }
  const auto python = pypi::distribution_python_version(input);
  require(python == "source" || inside(input, python));

  if (auto v = pypi::Version::parse(input)) check_version(*v);
  if (auto set = pypi::VersionSpecifiers::parse(input)) {
    auto again = pypi::VersionSpecifiers::parse(set->to_string());
    require(again.has_value() && again->items().size() == set->items().size());
    (void)set->contains(pypi::Version());
  }
  if (auto req = pypi::Requirement::parse(input)) {
    require(!req->name.empty() && req->name.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos);
    if (req->marker) {
      auto again = pypi::Marker::parse(req->marker->to_string());
      require(again.has_value() && again->to_string() == req->marker->to_string());
    }
  }
  return 0;
}
