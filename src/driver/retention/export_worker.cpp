#include "driver/retention/export_worker.hpp"

#include "core/async/io_thread.hpp"
#include "core/invariant.hpp"

namespace didiz::driver::retention {

void run_retention_export_worker(RetentionPlanRunner plan, core::async::oneshot::Sender<ExportReadiness> readiness,
                                 core::async::bounded::Sender<ExportRow> row_sender,
                                 std::optional<RetentionPermit> permit) {
  core::async::forbid_on_io_thread("the retention export worker");
  // A local, so it closes after everything else this function holds.
  core::async::bounded::Sender<ExportRow> rows(std::move(row_sender));
  std::optional<core::async::oneshot::Sender<ExportReadiness>> slot(std::move(readiness));
  std::atomic<bool> cancelled{false};

  const std::function<bool(const RetentionSummary&)> ready = [&slot](const RetentionSummary& summary) {
    if (!slot) core::invariant_failed("plan opens at most one snapshot");
    auto sender = std::move(*slot);
    slot.reset();
    return sender.send(ExportReadiness(summary)).has_value();  // false: the export request is gone
  };
  const std::function<bool(std::string)> row = [&rows](std::string line) {
    return rows.send(ExportRow(std::move(line))).has_value();
  };

  auto outcome = plan(cancelled, ready, row);
  if (!outcome) {
    RetentionPlanError& failure = outcome.error();
    if (slot) {
      (void)slot->send(ExportReadiness(std::unexpected(std::move(failure))));
      slot.reset();
    } else if (failure.kind() != RetentionPlanError::Kind::Interrupted) {
      // A store-read failure or a stale cursor after the stream started: the
      // body ends with an error so that a partial plan never reads as whole.
      const std::string text =
          failure.kind() == RetentionPlanError::Kind::StoreRead ? failure.detail() : failure.text();
      (void)rows.send(ExportRow(std::unexpected(core::Error(text, "io.other"))));
    }
  }
  // The repository's slot first, then the plan's inputs; dropping a
  // still-held readiness sender tells the export operation that the worker
  // stopped; dropping the row sender (last) ends the stream.
  permit.reset();
  plan = nullptr;
}

}  // namespace didiz::driver::retention
