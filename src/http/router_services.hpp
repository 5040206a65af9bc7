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

#include "driver/http_services.hpp"
#include "driver/rate_limit/rate_limiter.hpp"
#include "driver/rate_limit/upstream_admission.hpp"
#include "driver/state/metric_sources.hpp"
#include "http/ecosystem_http.hpp"
#include "http/request_bounds.hpp"

namespace didiz::http {

// The shared domain-service handles copied into every request (request
// extension); one type with the driver's (an empty slot: that area is not
// built into this server).
using driver::HttpDomainServices;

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

// The metric sources live in the serving core.
using driver::state::BlobHealthCheck;
using driver::state::IndexUsageCounters;
using driver::state::IndexUsageSource;
using driver::state::MetricFamilyDescriptor;
using driver::state::MetricsRenderer;
using driver::state::MetricsRendererRegistry;

// The rate limiter, the accepted-request counter, the upstream admission and
// the metric sources are the serving core's (driver::state::ServingCore).
struct RouterServices {
  std::shared_ptr<const LocalCredentialCheck> local_credentials;  // null: every check fails
  std::vector<std::shared_ptr<const EcosystemPostClassifier>> post_classifiers;
  std::shared_ptr<const BodyClock> body_clock;  // null: steady
  std::string version;
};

}  // namespace didiz::http
