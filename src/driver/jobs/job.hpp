#pragma once
// The contract between the node-local job scheduler and every job kind.
//
// A Job is an immutable object shared between its submitter and the
// scheduler; it holds only its parameters. The scheduler calls run() at most
// once and drives the returned coroutine to its end, or drops it when the run
// is torn down. A run observes cancellation through JobContext::cancel and
// decides itself when to stop (normally answering a Cancelled outcome).
//
// JobKind is a validated kind name: 1 to 64 bytes of a-z, 0-9, '_' and '-'.
//
// Thread-safety: Job objects are immutable and may be shared across threads.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/cancellation_token.hpp"

namespace didiz::driver::jobs {

class JobHost;

struct JobKindError {
  std::string text;  // the refused kind text
  // JobKindError("<text>")
  std::string debug() const;
};

class JobKind {
 public:
  static std::expected<JobKind, JobKindError> parse(std::string_view text);
  // For the program's fixed kind names; an invalid literal is an invariant
  // failure ("static job kind is valid").
  static JobKind fixed(std::string_view literal);
  const std::string& str() const { return text_; }
  friend bool operator==(const JobKind&, const JobKind&) = default;

 private:
  explicit JobKind(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

bool is_valid_job_kind(std::string_view text);

struct JobDefinition {
  std::optional<std::string> singleton;  // cluster-singleton lease name
  std::optional<JobKind> durable_kind;   // recorded in the job history when set
  std::optional<std::string> repository; // authority that fences the run
};

struct JobReport {
  std::uint64_t processed = 0;
  std::uint64_t changed = 0;
  std::uint64_t quota_released = 0;
  std::uint64_t quota_remaining = 0;
  friend bool operator==(const JobReport&, const JobReport&) = default;
  // JobReport { processed: 1, changed: 2, quota_released: 0, quota_remaining: 0 }
  std::string debug() const;
};

struct JobOutcome {
  enum class Kind : std::uint8_t { Succeeded, Cancelled };
  Kind kind = Kind::Succeeded;
  JobReport report;
  static JobOutcome succeeded(JobReport r) { return {Kind::Succeeded, r}; }
  static JobOutcome cancelled(JobReport r = {}) { return {Kind::Cancelled, r}; }
  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
  // Succeeded(JobReport { ... })
  std::string debug() const;
};

struct JobFailure {
  std::optional<JobReport> report;
  std::string message;
  std::string_view code;  // static snake_case text
  // "<code>: <message>"
  std::string text() const;
};

using JobResult = std::expected<JobOutcome, JobFailure>;

struct JobContext {
  std::shared_ptr<const JobHost> app;
  core::async::CancellationToken cancel;
  std::uint64_t fence = 0;
};

class Job {
 public:
  virtual ~Job() = default;
  // The kind name, a static text of the program.
  virtual std::string_view kind() const = 0;
  // Empty for server-wide jobs; the ecosystem name for per-ecosystem jobs.
  virtual std::string_view scope() const = 0;
  virtual JobDefinition definition() const = 0;
  virtual boost::asio::awaitable<JobResult> run(JobContext context) const = 0;

  std::optional<std::string> singleton() const { return definition().singleton; }
  std::optional<std::string> repository() const { return definition().repository; }
  std::optional<JobKind> durable_kind() const { return definition().durable_kind; }
};

}  // namespace didiz::driver::jobs
