#pragma once
// The per-ecosystem maintenance jobs (idle_reclaim, intent_finalize,
// cache_refresh) and the search_rebuild job: thin jobs that call one
// capability once and turn its answer into a report. Each per-ecosystem job's
// scope is its ecosystem name, so one run per kind and ecosystem at a time.
//
// Thread-safety: immutable; share freely.

#include <cstdint>
#include <memory>
#include <string>

#include "driver/jobs/capabilities.hpp"
#include "driver/jobs/job.hpp"

namespace didiz::driver::jobs {

class IdleReclaimJob : public Job {
 public:
  IdleReclaimJob(std::string ecosystem, std::shared_ptr<IdleReclaimer> reclaimer)
      : ecosystem_(std::move(ecosystem)), reclaimer_(std::move(reclaimer)) {}
  std::string_view kind() const override { return "idle_reclaim"; }
  std::string_view scope() const override { return ecosystem_; }
  JobDefinition definition() const override { return {std::nullopt, JobKind::fixed("idle_reclaim"), std::nullopt}; }
  boost::asio::awaitable<JobResult> run(JobContext context) const override;

 private:
  std::string ecosystem_;
  std::shared_ptr<IdleReclaimer> reclaimer_;
};

class IntentFinalizeJob : public Job {
 public:
  IntentFinalizeJob(std::string ecosystem, std::shared_ptr<IntentFinalizer> finalizer)
      : ecosystem_(std::move(ecosystem)), finalizer_(std::move(finalizer)) {}
  std::string_view kind() const override { return "intent_finalize"; }
  std::string_view scope() const override { return ecosystem_; }
  JobDefinition definition() const override {
    return {std::nullopt, JobKind::fixed("intent_finalize"), std::nullopt};
  }
  boost::asio::awaitable<JobResult> run(JobContext context) const override;

 private:
  std::string ecosystem_;
  std::shared_ptr<IntentFinalizer> finalizer_;
};

class CacheRefreshJob : public Job {
 public:
  CacheRefreshJob(std::string ecosystem, std::shared_ptr<CacheRefresher> refresher)
      : ecosystem_(std::move(ecosystem)), refresher_(std::move(refresher)) {}
  std::string_view kind() const override { return "cache_refresh"; }
  std::string_view scope() const override { return ecosystem_; }
  JobDefinition definition() const override { return {std::nullopt, JobKind::fixed("cache_refresh"), std::nullopt}; }
  boost::asio::awaitable<JobResult> run(JobContext context) const override;

 private:
  std::string ecosystem_;
  std::shared_ptr<CacheRefresher> refresher_;
};

class SearchRebuildJob : public Job {
 public:
  explicit SearchRebuildJob(std::uint64_t chunk_size) : chunk_size_(chunk_size) {}
  std::string_view kind() const override { return "search_rebuild"; }
  std::string_view scope() const override { return {}; }
  JobDefinition definition() const override { return {std::nullopt, JobKind::fixed("search_rebuild"), std::nullopt}; }
  boost::asio::awaitable<JobResult> run(JobContext context) const override;

 private:
  std::uint64_t chunk_size_;
};

}  // namespace didiz::driver::jobs
