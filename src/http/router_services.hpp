#pragma once
// What the router needs beyond AppState, handed to build_http_router by the
// composition root, and the request extensions its layers install.
//
// Thread-safety: built once at start-up; afterwards only read (the counters
// and the objects behind the pointers synchronise themselves).

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/rate_limit/rate_limiter.hpp"
#include "driver/rate_limit/upstream_admission.hpp"
#include "http/ecosystem_http.hpp"
#include "http/request_bounds.hpp"

namespace didiz::http {

// A domain service behind the administrative handlers; handlers cast to their
// area's interface.
class DomainService {
 public:
  virtual ~DomainService() = default;
};

// The eight shared domain-service handles copied into every request (request
// extension). A null handle: that area is not built into this server.
struct HttpDomainServices {
  std::shared_ptr<const DomainService> tokens;
  std::shared_ptr<const DomainService> grants;
  std::shared_ptr<const DomainService> repositories;
  std::shared_ptr<const DomainService> query;
  std::shared_ptr<const DomainService> statistics;
  std::shared_ptr<const DomainService> governance;  // analytics, revocations, policy decisions
  std::shared_ptr<const DomainService> cache;       // cache, quota, trash, retention
  std::shared_ptr<const DomainService> jobs;
};

// Request extension: the outcome of the rate limiter's own check of a local
// user's Basic credentials. `user_id` set: verified; none: presented and not
// verified. Absent extension: no check was made. (Not the password worker
// driver::users::LocalAuthentication, which performs the check.)
struct LocalCredentialOutcome {
  std::optional<std::string> user_id;
};

// Verifies a local user's name and password on the bounded password worker.
class LocalCredentialCheck {
 public:
  enum class Result { kVerified, kNotVerified, kFailed };
  struct Outcome {
    Result result = Result::kFailed;
    std::string user_id;  // when verified
  };
  virtual ~LocalCredentialCheck() = default;
  // Does not queue for admission: a full worker is kFailed.
  virtual boost::asio::awaitable<Outcome> verify(std::string name, std::string password) const = 0;
};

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

struct RouterServices {
  // Required; its enabled flag decides whether requests are limited, its
  // trusted proxies serve client addresses and HSTS either way.
  std::shared_ptr<const driver::rate_limit::RateLimiter> rate_limiter;
  std::shared_ptr<std::atomic<std::uint64_t>> accepted_requests = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<const LocalCredentialCheck> local_credentials;  // null: every check fails
  std::vector<std::shared_ptr<const EcosystemPostClassifier>> post_classifiers;
  std::shared_ptr<const driver::rate_limit::UpstreamAdmission> upstream_admission;  // null: no gates
  std::shared_ptr<const IndexUsageSource> index_usage;                              // null: zeros
  std::map<std::string, std::vector<MetricFamilyDescriptor>, std::less<>> ecosystem_metric_families;
  std::shared_ptr<MetricsRendererRegistry> metrics_renderers = std::make_shared<MetricsRendererRegistry>();
  BlobHealthCheck blob_health;  // null: the readiness check has no blob store to test
  std::shared_ptr<const BodyClock> body_clock;  // null: steady
  std::string version;
};

}  // namespace didiz::http
