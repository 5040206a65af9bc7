// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/retention/retention_service.hpp"

#include "core/async/oneshot.hpp"
#include "core/codec/json_writer.hpp"
#include "core/try.hpp"

namespace didiz::driver::retention {

namespace {

namespace bounded = core::async::bounded;
namespace oneshot = core::async::oneshot;

std::string_view class_word(RetentionClass c) {
  switch (c) {
    case RetentionClass::Hosted: return "hosted";
    case RetentionClass::Cached: return "cached";
    case RetentionClass::Generated: return "generated";
    case RetentionClass::Trash: break;
  }
  return "trash";
}

std::string_view visibility_word(ArtifactVisibility v) {
  switch (v) {
    case ArtifactVisibility::Active: return "active";
    case ArtifactVisibility::Withdrawn: return "withdrawn";
    case ArtifactVisibility::Hidden: break;
  }
  return "hidden";
}

void write_summary(core::codec::JsonWriter& w, const RetentionSummary& s) {
  w.begin_object();
  w.key("policy_version");
  w.unsigned_integer(s.policy_version);
  w.key("frontier");
  w.begin_object();
  w.key("repository");
  w.unsigned_integer(s.frontier.repository);
  w.key("catalog");
  w.unsigned_integer(s.frontier.catalog);
  w.key("policy");
  w.unsigned_integer(s.frontier.policy);
  w.end_object();
  w.end_object();
}

void optional_string(core::codec::JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  w.key(key);
  w.string(*value);
}

}  // namespace

std::string encode_plan_summary_line(const RetentionSummary& summary) {
  std::string line;
  line.reserve(128);
  core::codec::JsonWriter w(line);
  w.begin_object();
  w.key("summary");
  write_summary(w, summary);
  w.end_object();
  line.push_back('\n');
  return line;
}

std::string encode_plan_record_line(const RetentionDecision& d) {
  std::string line;
  line.reserve(128);
  core::codec::JsonWriter w(line);
  w.begin_object();
  w.key("resource");
  w.string(d.resource);
  optional_string(w, "group", d.group);
  w.key("artifact");
  w.string(d.artifact);
  w.key("digest");
  w.string(d.digest);
  w.key("class");
  w.string(class_word(d.retention_class));
  w.key("visibility");
  w.string(visibility_word(d.visibility));
  optional_string(w, "source", d.source);
  w.key("bytes");
  w.unsigned_integer(d.bytes);
  w.key("outcome");
  w.string(d.outcome == RetentionOutcome::Retain ? "retain" : "remove");
  optional_string(w, "rule", d.rule);
  if (!d.retained_groups.empty()) {
    w.key("retained_groups");
    w.begin_array();
    for (const auto& g : d.retained_groups) w.string(g);
    w.end_array();
  }
  w.end_object();
  line.push_back('\n');
  return line;
}

boost::asio::awaitable<std::expected<RetentionExport, RetentionPlanError>> RetentionService::export_plan(
    std::shared_ptr<const RetentionDriver> driver, storage::meta::MetaStore store, RetentionPlanParams params,
    RetentionPermit permit) const {
  params.limit.reset();
  auto [announce_tx, announce_rx] = oneshot::channel<ExportReadiness>();
  auto [line_tx, line_rx] = bounded::channel<ExportRow>(kExportRowQueue);
  RetentionPlanRunner runner = [driver = std::move(driver), store = std::move(store), params = std::move(params)](
                                   const std::atomic<bool>& cancelled,
                                   const std::function<bool(const RetentionSummary&)>& ready,
                                   const std::function<bool(std::string)>& row)
      -> std::expected<void, RetentionPlanError> {
    auto on_snapshot = [&](const RetentionSummary& summary) -> PlanStep {
      if (!ready(summary)) return std::unexpected(DriverError::interrupted("export request gone"));
      if (!row(encode_plan_summary_line(summary))) return std::unexpected(DriverError::interrupted("export client gone"));
      return {};
    };
    auto on_decision = [&](const RetentionDecision& decision) -> PlanStep {
      if (!row(encode_plan_record_line(decision))) return std::unexpected(DriverError::interrupted("export client disconnected"));
      return {};
    };
    DIDIZ_TRY_VOID(run_retention_plan(store, *driver, params, cancelled, on_snapshot, on_decision));
    return {};
  };
  auto job = [runner = std::move(runner), announce = std::move(announce_tx), lines = std::move(line_tx),
              permit = std::optional<RetentionPermit>(std::move(permit))]() mutable {
    run_retention_export_worker(std::move(runner), std::move(announce), std::move(lines), std::move(permit));
  };
  // The job owns everything it needs; its handle is not kept.
  (void)pool_->spawn(std::move(job));
  auto announced = co_await announce_rx.recv();
  if (!announced) co_return std::unexpected(RetentionPlanError::interrupted("export worker stopped"));
  if (!*announced) {
    { auto closed = std::move(line_rx); }  // drops what it still holds
    co_return std::unexpected(std::move(announced->error()));
  }
  co_return RetentionExport{**announced, std::move(line_rx)};
}

}  // namespace didiz::driver::retention
