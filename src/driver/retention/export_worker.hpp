#pragma once
// The retention plan export worker: evaluates a whole plan on the blocking
// pool and streams its records as JSON lines.
//
// The export operation (RetentionService::export_plan) creates a row channel
// of 8 items and a one-shot readiness channel and starts
// run_retention_export_worker on the pool without keeping a handle. The plan
// runner (a callable, supplied by the retention service) is given a
// cancellation flag, a readiness sink it calls once with the summary of its
// snapshot, and a row sink that sends one line with a blocking send and
// reports false once the client is gone (the plan then stops with an
// interruption). The worker releases the repository's permit before it
// closes the row channel, so a client that has read the whole stream finds
// the repository's slot free again.
//
// Outcomes reach at most one listener: before readiness the one-shot carries
// the failure; after it, a store-read failure ends the stream with an error
// item, and so does a stale cursor (the stream must not pass for a complete
// plan of a repository that changed meanwhile); an interruption after
// readiness only means the client is gone, so nothing is sent. A worker that
// ends without ever becoming ready drops its one-shot, which the export
// operation answers with "export worker stopped".
//
// Thread-safety: the worker runs on one blocking-pool thread; it shares only
// the two channels with the async side.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/bounded_channel.hpp"
#include "core/async/oneshot.hpp"
#include "core/error.hpp"
#include "driver/retention/permits.hpp"
#include "driver/retention/plan_records.hpp"

namespace didiz::driver::retention {

inline constexpr std::size_t kExportRowQueue = 8;

// One encoded line ("{...}\n"), or the error that ends the stream.
using ExportRow = core::Result<std::string>;
// The snapshot's summary, or the plan's failure before it was announced.
using ExportReadiness = std::expected<RetentionSummary, RetentionPlanError>;

// Runs the plan: calls `ready` once its snapshot is open and `row` for each
// encoded line; stops with an interruption when `row` answers false or the
// flag is set.
using RetentionPlanRunner = std::function<std::expected<void, RetentionPlanError>(
    const std::atomic<bool>& cancelled, const std::function<bool(const RetentionSummary&)>& ready,
    const std::function<bool(std::string line)>& row)>;

// Blocks: run it on the blocking pool only. `permit` (the repository's
// retention permit, or none) is released when the plan has ended.
void run_retention_export_worker(RetentionPlanRunner plan, core::async::oneshot::Sender<ExportReadiness> readiness,
                                 core::async::bounded::Sender<ExportRow> rows,
                                 std::optional<RetentionPermit> permit = std::nullopt);

}  // namespace didiz::driver::retention
