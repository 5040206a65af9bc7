#pragma once
// The validated, immutable upstream configuration of one index: its sources
// in configuration order and the lookup from a pinned key to its source.
//
// Thread-safety: read-only after construction.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "upstream/client.hpp"

namespace didiz::upstream {

struct UpstreamSource {
  std::string name;
  std::vector<UpstreamClient> clients;  // the client for its `url` first
};

class RouteError {
 public:
  enum class Kind : std::uint8_t { kNoSources, kEmptySourceName, kDuplicateSource, kEmptyKey, kUndefinedPinTarget };
  RouteError(Kind kind, std::string a = {}, std::string b = {}) : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string a_;
  std::string b_;
};

// The name the configuration's start-up checks report route faults under.
using UpstreamRouteError = RouteError;

// The ecosystem's key normaliser; empty: keys are taken as written.
using KeyNormalizer = std::function<std::string(std::string_view)>;

class UpstreamRoutes {
 public:
  // Validates and builds. `keys` is the index's other key list (its
  // protected names), normalised and checked like the pin keys.
  static std::expected<UpstreamRoutes, RouteError> build(std::vector<UpstreamSource> sources,
                                                         const std::vector<std::string>& keys,
                                                         const std::map<std::string, std::string>& pins,
                                                         const KeyNormalizer& normalize);

  const std::vector<UpstreamSource>& sources() const { return sources_; }
  // The pinned source of an already normalised key, or null.
  const UpstreamSource* find(const std::string& key) const;
  // The normalised keys of the other list.
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<UpstreamSource> sources_;
  std::unordered_map<std::string, std::size_t> pins_;
  std::vector<std::string> keys_;
};

}  // namespace didiz::upstream
