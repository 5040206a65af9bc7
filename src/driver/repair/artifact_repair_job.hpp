#pragma once
// The artifact_placement_repair job: one bounded page of placement repair in
// each direction per run, continuing from the cursors the last run stored.
//
// The job carries the blob store it repairs (the job host holds no blob
// store); the metadata store and blocking pool come from the run's host. A
// cancellation observed during the page ends the run Cancelled with its
// partial counts; every other failure fails it with code
// "artifact_placement_repair" and the repair error's text.
//
// Thread-safety: immutable; share freely.

#include <cstdint>
#include <string_view>

#include "driver/jobs/job.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::driver::repair {

inline constexpr std::string_view kArtifactPlacementRepairKind = "artifact_placement_repair";
// The page size the node's timer uses.
inline constexpr std::uint64_t kScheduledRepairBatch = 256;

class ArtifactPlacementRepairJob final : public jobs::Job {
 public:
  ArtifactPlacementRepairJob(storage::blob::BlobStorage blobs, std::uint64_t batch)
      : blobs_(std::move(blobs)), batch_(batch) {}

  std::string_view kind() const override { return kArtifactPlacementRepairKind; }
  std::string_view scope() const override { return {}; }
  jobs::JobDefinition definition() const override;
  boost::asio::awaitable<jobs::JobResult> run(jobs::JobContext context) const override;

  std::uint64_t batch() const { return batch_; }

 private:
  storage::blob::BlobStorage blobs_;
  std::uint64_t batch_;
};

}  // namespace didiz::driver::repair
