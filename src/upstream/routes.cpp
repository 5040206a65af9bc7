#include "upstream/routes.hpp"

namespace didiz::upstream {

std::string RouteError::message() const {
  switch (kind_) {
    case Kind::kNoSources: return "an upstream route needs at least one source";
    case Kind::kEmptySourceName: return "upstream source names must not be empty";
    case Kind::kDuplicateSource: return "duplicate upstream source " + a_;
    case Kind::kEmptyKey: return "route keys must not be empty";
    case Kind::kUndefinedPinTarget: return "cannot pin key " + a_ + " to unknown upstream " + b_;
  }
  return {};
}

std::expected<UpstreamRoutes, RouteError> UpstreamRoutes::build(std::vector<UpstreamSource> sources,
                                                                const std::vector<std::string>& keys,
                                                                const std::map<std::string, std::string>& pins,
                                                                const KeyNormalizer& normalize) {
  if (sources.empty()) return std::unexpected(RouteError(RouteError::Kind::kNoSources));
  std::unordered_map<std::string, std::size_t> names;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& name = sources[i].name;
    if (name.empty()) return std::unexpected(RouteError(RouteError::Kind::kEmptySourceName));
    if (!names.emplace(name, i).second) return std::unexpected(RouteError(RouteError::Kind::kDuplicateSource, name));
  }
  auto norm = [&](const std::string& k) { return normalize ? normalize(k) : k; };
  UpstreamRoutes r;
  for (const std::string& k : keys) {
    std::string n = norm(k);
    if (n.empty()) return std::unexpected(RouteError(RouteError::Kind::kEmptyKey));
    r.keys_.push_back(std::move(n));
  }
  for (const auto& [key, target] : pins) {  // ascending order of the configured keys
    std::string n = norm(key);
    if (n.empty()) return std::unexpected(RouteError(RouteError::Kind::kEmptyKey));
    auto it = names.find(target);
    if (it == names.end()) return std::unexpected(RouteError(RouteError::Kind::kUndefinedPinTarget, n, target));
    r.pins_[n] = it->second;
  }
  r.sources_ = std::move(sources);
  return r;
}

const UpstreamSource* UpstreamRoutes::find(const std::string& key) const {
  auto it = pins_.find(key);
  return it == pins_.end() ? nullptr : &sources_[it->second];
}

}  // namespace didiz::upstream
