#include "driver/jobs/job_metrics.hpp"

#include <fmt/format.h>

namespace didiz::driver::jobs {

const std::string_view kJobMetricsHeader =
    "# HELP didiz_jobs_started_total Node-local job runs started.\n"
    "# TYPE didiz_jobs_started_total counter\n"
    "# HELP didiz_jobs_finished_total Node-local job runs finished, by outcome.\n"
    "# TYPE didiz_jobs_finished_total counter\n"
    "# HELP didiz_jobs_rejected_total Node-local job submissions refused before running.\n"
    "# TYPE didiz_jobs_rejected_total counter\n"
    "# HELP didiz_jobs_running Node-local job runs currently executing.\n"
    "# TYPE didiz_jobs_running gauge\n";

void JobCounters::render(std::string& out) const {
  out += kJobMetricsHeader;
  std::lock_guard lock(mutex_);
  for (const auto& [kind, c] : kinds_) {
    fmt::format_to(std::back_inserter(out), "didiz_jobs_started_total{{kind=\"{}\"}} {}\n", kind, c.started);
    fmt::format_to(std::back_inserter(out), "didiz_jobs_finished_total{{kind=\"{}\",outcome=\"succeeded\"}} {}\n", kind,
                   c.succeeded);
    fmt::format_to(std::back_inserter(out), "didiz_jobs_finished_total{{kind=\"{}\",outcome=\"failed\"}} {}\n", kind,
                   c.failed);
    fmt::format_to(std::back_inserter(out), "didiz_jobs_finished_total{{kind=\"{}\",outcome=\"cancelled\"}} {}\n", kind,
                   c.cancelled);
    fmt::format_to(std::back_inserter(out), "didiz_jobs_rejected_total{{kind=\"{}\",reason=\"conflict\"}} {}\n", kind,
                   c.rejected_conflict);
    fmt::format_to(std::back_inserter(out), "didiz_jobs_rejected_total{{kind=\"{}\",reason=\"queue_full\"}} {}\n", kind,
                   c.rejected_queue_full);
    fmt::format_to(std::back_inserter(out), "didiz_jobs_running{{kind=\"{}\"}} {}\n", kind, c.running);
  }
}

namespace {
class JobMetricsRenderer final : public state::MetricsRenderer {
 public:
  explicit JobMetricsRenderer(std::shared_ptr<const JobCounters> counters) : counters_(std::move(counters)) {}
  void render(std::string& out) const override { counters_->render(out); }

 private:
  std::shared_ptr<const JobCounters> counters_;
};
}  // namespace

void install_job_metrics(state::MetricsRendererRegistry& registry, std::shared_ptr<const JobCounters> counters) {
  registry.add(std::make_shared<JobMetricsRenderer>(std::move(counters)));
}

}  // namespace didiz::driver::jobs
