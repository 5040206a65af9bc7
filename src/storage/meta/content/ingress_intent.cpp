#include "storage/meta/content/ingress_intent.hpp"

#include <functional>
#include <limits>

#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<IntentPhase>) {
  return codec::unit_enum<IntentPhase>("IntentPhase", "pending", "admitted", "expired");
}

constexpr auto describe(codec::Tag<StagedIntent>) {
  using R = StagedIntent;
  return codec::record<R>("StagedIntent", codec::field("phase", &R::phase), codec::field("authority", &R::authority),
                          codec::field("seq", &R::seq), codec::field("digest", &R::digest),
                          codec::field("size", &R::size), codec::field("payload", &R::payload),
                          codec::field("refusals", &R::refusals),
                          codec::field("updated_at_unix", &R::updated_at_unix));
}

constexpr auto describe(codec::Tag<IntentUsage>) {
  using R = IntentUsage;
  return codec::record<R>("IntentUsage", codec::field("records", &R::records), codec::field("bytes", &R::bytes));
}

std::string StagedIntent::to_json() const { return codec::write_json(*this); }
MetaResult<StagedIntent> StagedIntent::from_json(std::string_view bytes) {
  return decode_stored<StagedIntent>(bytes);
}
std::string IntentUsage::to_json() const { return codec::write_json(*this); }
MetaResult<IntentUsage> IntentUsage::from_json(std::string_view bytes) { return decode_stored<IntentUsage>(bytes); }

namespace {

constexpr std::string_view kNext = "next";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t soft_mark(std::uint64_t bound, std::uint8_t percent) {
  const auto product = static_cast<unsigned __int128>(bound) * percent;
  const auto capped = product > std::numeric_limits<std::uint64_t>::max()
                          ? std::numeric_limits<std::uint64_t>::max()
                          : static_cast<std::uint64_t>(product);
  return capped / 100;
}

MetaResult<IntentUsage> read_usage(const Table& counts, std::string_view authority) {
  auto row = DIDIZ_TRY(counts.get(authority));
  if (!row) return IntentUsage{};
  return IntentUsage::from_json(*row);
}

// Takes one intent's record and bytes off its authority's usage; the row goes
// when it held one record or none, and the bytes never go below zero.
MetaStatus release_usage(Table& counts, const StagedIntent& intent) {
  auto usage = DIDIZ_TRY(read_usage(counts, intent.authority));
  if (usage.records <= 1) {
    DIDIZ_TRY_VOID(counts.remove(intent.authority));
    return {};
  }
  usage.records -= 1;
  usage.bytes = usage.bytes > intent.size ? usage.bytes - intent.size : 0;
  return counts.insert(intent.authority, usage.to_json());
}

}  // namespace

MetaResult<std::optional<StagedIntent>> read_staged_intent_record(const Table& intents, std::string_view key) {
  auto row = DIDIZ_TRY(intents.get(key));
  if (!row) return std::optional<StagedIntent>{};
  auto intent = DIDIZ_TRY(StagedIntent::from_json(*row));
  return std::optional<StagedIntent>(std::move(intent));
}

MetaResult<IntentStageResult> stage_ingress_intent(const MetaStore& store, const IntentStageRequest& request,
                                                   const IntentRetention& retention, std::int64_t now) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto intents = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntent));
  auto counts = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentCount));
  auto order = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentOrder));
  auto seqs = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentSeq));

  auto existing = DIDIZ_TRY(read_staged_intent_record(intents, request.key));
  auto usage = DIDIZ_TRY(read_usage(counts, request.authority));

  IntentStageResult result;
  if (existing) {
    const bool same = existing->digest == request.digest && existing->size == request.size;
    result.outcome = same ? IntentStageOutcome::AlreadyStaged : IntentStageOutcome::Conflict;
  } else if (saturating_add(usage.records, 1) > retention.max_records) {
    result.outcome = IntentStageOutcome::RecordLimit;
  } else if (saturating_add(usage.bytes, request.size) > retention.max_bytes) {
    result.outcome = IntentStageOutcome::ByteLimit;
  } else {
    result.outcome = IntentStageOutcome::Staged;
  }

  if (result.outcome == IntentStageOutcome::Staged) {
    auto next = DIDIZ_TRY(seqs.get_u64(kNext));
    const std::uint64_t seq = next.value_or(0);
    // A counter at its end would hand out a number twice; refuse instead.
    if (seq == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(MetaError::storage("ingress intent sequence exhausted"));
    }
    DIDIZ_TRY_VOID(seqs.insert(kNext, encode_u64(seq + 1)));
    StagedIntent intent{IntentPhase::Pending, request.authority, seq, request.digest, request.size,
                        request.payload,     0,                 now};
    DIDIZ_TRY_VOID(intents.insert(request.key, intent.to_json()));
    DIDIZ_TRY_VOID(order.insert(encode_u64(seq), request.key));
    usage.records += 1;
    usage.bytes += request.size;  // cannot wrap: the byte bound was checked above
    DIDIZ_TRY_VOID(counts.insert(request.authority, usage.to_json()));
  }
  result.backpressured = usage.records >= soft_mark(retention.max_records, retention.soft_percent) ||
                         usage.bytes >= soft_mark(retention.max_bytes, retention.soft_percent);
  DIDIZ_TRY_VOID(txn.commit());
  return result;
}

namespace {

// Runs `change` on the key's intent when it is pending, in one write transaction
// that commits also when nothing changed; true when `change` ran.
template <class F>
MetaResult<bool> change_pending_intent(const MetaStore& store, std::string_view key, F&& change) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto intents = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntent));
  auto intent = DIDIZ_TRY(read_staged_intent_record(intents, key));
  const bool pending = intent && intent->phase == IntentPhase::Pending;
  if (pending) {
    if (MetaStatus r = change(txn, intents, *intent); !r) return std::unexpected(r.error());
  }
  DIDIZ_TRY_VOID(txn.commit());
  return pending;
}

MetaStatus remove_order_entry(WriteTransaction& txn, std::uint64_t seq) {
  auto order = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentOrder));
  DIDIZ_TRY_VOID(order.remove(encode_u64(seq)));
  return {};
}

}  // namespace

MetaResult<bool> claim_ingress_intent(const MetaStore& store, std::string_view key, std::int64_t now) {
  auto claimed = change_pending_intent(store, key, [&](WriteTransaction& txn, Table& intents, StagedIntent& intent) {
    intent.phase = IntentPhase::Admitted;
    intent.updated_at_unix = now;
    if (auto r = intents.insert(key, intent.to_json()); !r) return r;
    return remove_order_entry(txn, intent.seq);
  });
  if (!claimed) return std::unexpected(claimed.error());
  return !*claimed;
}

MetaResult<bool> refuse_ingress_intent(const MetaStore& store, std::string_view key) {
  auto refused = change_pending_intent(store, key, [&](WriteTransaction&, Table& intents, StagedIntent& intent) {
    // Refusals do not move the intent's time: expiry counts from its last phase change.
    if (intent.refusals != std::numeric_limits<std::uint32_t>::max()) intent.refusals += 1;
    return intents.insert(key, intent.to_json());
  });
  if (!refused) return std::unexpected(refused.error());
  return !*refused;
}

MetaResult<std::optional<StagedIntent>> read_ingress_intent(const MetaStore& store, std::string_view key) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto intents = DIDIZ_TRY(txn.open_table(tables::kIngressIntent));
  if (!intents) return std::optional<StagedIntent>{};
  return read_staged_intent_record(*intents, key);
}

MetaResult<IntentUsage> ingress_intent_usage(const MetaStore& store, std::string_view authority) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto counts = DIDIZ_TRY(txn.open_table(tables::kIngressIntentCount));
  if (!counts) return IntentUsage{};
  return read_usage(*counts, authority);
}

MetaResult<std::vector<std::pair<std::string, StagedIntent>>> list_ingress_intents(const MetaStore& store,
                                                                                  const IntentListRequest& request) {
  std::vector<std::pair<std::string, StagedIntent>> out;
  if (request.limit == 0) return out;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto order = DIDIZ_TRY(txn.open_table(tables::kIngressIntentOrder));
  if (!order) return out;
  auto intents = DIDIZ_TRY(txn.open_table(tables::kIngressIntent));
  if (!intents) return std::unexpected(MetaError::table("table ingress_intent does not exist"));
  std::optional<Table::Bound> lower;
  if (request.after_seq) lower = Table::Bound{encode_u64(*request.after_seq), false};
  std::optional<MetaError> failure;
  auto walked = order->range(lower, std::nullopt, false, [&](std::string_view, std::string_view key) {
    auto intent = read_staged_intent_record(*intents, key);
    if (!intent) {
      failure = intent.error();
      return false;
    }
    if (!*intent) return true;
    if ((*intent)->refusals >= request.refusal_limit) return true;
    if (request.authority && (*intent)->authority != *request.authority) return true;
    out.emplace_back(std::string(key), std::move(**intent));
    return out.size() < request.limit;
  });
  if (!walked) return std::unexpected(walked.error());
  if (failure) return std::unexpected(*failure);
  return out;
}

MetaResult<bool> discard_pending_ingress_intent(const MetaStore& store, std::string_view key) {
  return change_pending_intent(store, key, [&](WriteTransaction& txn, Table& intents, StagedIntent& intent) {
    if (auto r = intents.remove(key); !r) return MetaStatus(std::unexpected(r.error()));
    if (auto r = remove_order_entry(txn, intent.seq); !r) return r;
    auto counts = txn.open_write_table(tables::kIngressIntentCount);
    if (!counts) return MetaStatus(std::unexpected(counts.error()));
    return release_usage(*counts, intent);
  });
}

namespace {

bool old_enough(std::int64_t updated_at_unix, std::int64_t now) {
  // Near the bottom of the range nothing can lie an hour before `now`; the
  // check keeps the subtraction from overflowing.
  if (now < std::numeric_limits<std::int64_t>::min() + kIntentMaintenanceAgeSecs) return false;
  return updated_at_unix <= now - kIntentMaintenanceAgeSecs;
}

// The first `limit` rows after `after` (from the start without it), copied out
// so that the caller may write the table while it works through them.
MetaResult<std::vector<std::pair<std::string, std::string>>> rows_after(const Table& table,
                                                                        const std::optional<std::string>& after,
                                                                        std::size_t limit) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::optional<Table::Bound> lower;
  if (after) lower = Table::Bound{*after, false};
  auto walked = table.range(lower, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    rows.emplace_back(std::string(k), std::string(v));
    return rows.size() < limit;
  });
  if (!walked) return std::unexpected(walked.error());
  return rows;
}

// A step of maintenance over one walked row; true when it changed the intent.
using BatchStep = std::function<MetaResult<bool>(WriteTransaction&, Table& intents, const std::string& key,
                                                 const std::string& value)>;

// One write transaction over the next rows of `walked` after `after`: how many
// rows `step` changed, and the row to continue after (none at the end).
MetaResult<std::pair<std::uint64_t, std::optional<std::string>>> run_batch(const MetaStore& store,
                                                                          const TableDef& walked,
                                                                          const std::optional<std::string>& after,
                                                                          const BatchStep& step) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto intents = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntent));
  auto table = DIDIZ_TRY(txn.open_write_table(walked));
  auto rows = DIDIZ_TRY(rows_after(table, after, kIntentMaintenanceBatch));
  std::uint64_t changed = 0;
  for (const auto& [key, value] : rows) {
    auto r = DIDIZ_TRY(step(txn, intents, key, value));
    changed += r ? 1 : 0;
  }
  std::optional<std::string> last;
  if (rows.size() == kIntentMaintenanceBatch) last = rows.back().first;
  DIDIZ_TRY_VOID(txn.commit());
  return std::pair{changed, last};
}

// Gives up a pending intent (walked through the order table: sequence -> key)
// with enough refusals that sat untouched for an hour.
MetaResult<bool> expire_step(WriteTransaction& txn, Table& intents, const std::string& key, std::int64_t now) {
  auto intent = DIDIZ_TRY(read_staged_intent_record(intents, key));
  if (!intent || intent->phase != IntentPhase::Pending) return false;
  if (intent->refusals < kIntentExpiryRefusals || !old_enough(intent->updated_at_unix, now)) return false;
  intent->phase = IntentPhase::Expired;
  intent->updated_at_unix = now;
  DIDIZ_TRY_VOID(intents.insert(key, intent->to_json()));
  DIDIZ_TRY_VOID(remove_order_entry(txn, intent->seq));
  return true;
}

// Deletes an admitted or expired intent an hour after its last phase change and
// releases its usage.
MetaResult<bool> purge_step(WriteTransaction& txn, Table& intents, const std::string& key, const std::string& value,
                            std::int64_t now) {
  auto intent = DIDIZ_TRY(StagedIntent::from_json(value));
  if (intent.phase == IntentPhase::Pending || !old_enough(intent.updated_at_unix, now)) return false;
  DIDIZ_TRY_VOID(intents.remove(key));
  auto counts = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentCount));
  DIDIZ_TRY_VOID(release_usage(counts, intent));
  return true;
}

}  // namespace

MetaResult<IntentMaintenanceReport> maintain_ingress_intents(const MetaStore& store, std::int64_t now) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  IntentMaintenanceReport report;
  {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto intents = DIDIZ_TRY(txn.open_table(tables::kIngressIntent));
    if (!intents) return report;  // nothing was ever staged; create no tables
  }
  const BatchStep expire = [now](WriteTransaction& txn, Table& intents, const std::string&,
                                  const std::string& key) { return expire_step(txn, intents, key, now); };
  const BatchStep purge = [now](WriteTransaction& txn, Table& intents, const std::string& key,
                                const std::string& value) { return purge_step(txn, intents, key, value, now); };
  const std::pair<const TableDef*, const BatchStep*> passes[] = {{&tables::kIngressIntentOrder, &expire},
                                                                  {&tables::kIngressIntent, &purge}};
  for (const auto& [walked, step] : passes) {
    std::optional<std::string> cursor;
    do {
      auto batch = DIDIZ_TRY(run_batch(store, *walked, cursor, *step));
      (walked == &tables::kIngressIntentOrder ? report.expired : report.purged) += batch.first;
      cursor = std::move(batch.second);
    } while (cursor);
  }
  return report;
}

}  // namespace didiz::storage::meta::content
