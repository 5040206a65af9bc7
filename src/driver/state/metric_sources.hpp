#pragma once
// The metric sources the serving core holds for the metrics endpoint: the
// per-index usage counters, the ecosystems' metric family descriptors, the
// registry of extra metric renderers, and the blob store's health check of
// the readiness probe.
//
// Thread-safety: IndexUsageSource and MetricsRenderer implementations must be
// safe from any thread; MetricsRendererRegistry locks itself.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace didiz::driver::state {

// The per-index usage counters of one index route.
struct IndexUsageCounters {
  std::uint64_t pages = 0, reads = 0, bytes = 0, rejected = 0, refreshes = 0, changed = 0, stale_served = 0,
                upstream_errors = 0, writes = 0;
  std::map<std::string, std::uint64_t, std::less<>> ecosystem;
  std::map<std::string, std::uint64_t, std::less<>> roles;
};

// Reads the usage counters (filled by the usage analytics).
class IndexUsageSource {
 public:
  virtual ~IndexUsageSource() = default;
  // Copies of the counters of `routes`, in that order; an index without
  // counters reads zeros.
  virtual std::vector<IndexUsageCounters> snapshot(const std::vector<std::string>& routes) const = 0;
};

struct MetricFamilyDescriptor {
  std::string key, name, help, label;
  std::vector<std::uint8_t> roles;  // 0 cached, 1 hosted, 2 virtual
  std::optional<std::string> group_key;
  bool gauge = false;
};

// Appends complete metric families to the exposition text; must not fail.
class MetricsRenderer {
 public:
  virtual ~MetricsRenderer() = default;
  virtual void render(std::string& out) const = 0;
};

class MetricsRendererRegistry {
 public:
  void add(std::shared_ptr<const MetricsRenderer> renderer) {
    std::lock_guard lock(mutex_);
    renderers_.push_back(std::move(renderer));
  }
  // Every renderer in the order added.
  void render_all(std::string& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : renderers_) r->render(out);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const MetricsRenderer>> renderers_;
};

// The blob store's health check of the readiness probe; true when healthy.
using BlobHealthCheck = std::function<boost::asio::awaitable<bool>()>;

}  // namespace didiz::driver::state
