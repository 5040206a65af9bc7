#include "storage/meta/content/ingress_intent.hpp"

#include <functional>
#include <limits>

#include "core/try.hpp"
#include "storage/meta/content/ledger_scan.hpp"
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
  auto claimed = DIDIZ_TRY(change_pending_intent(store, key, [&](WriteTransaction& txn, Table& intents, StagedIntent& intent) {
    intent.phase = IntentPhase::Admitted;
    intent.updated_at_unix = now;
    if (auto r = intents.insert(key, intent.to_json()); !r) return r;
    return remove_order_entry(txn, intent.seq);
  }));
  return !claimed;
}

MetaResult<bool> refuse_ingress_intent(const MetaStore& store, std::string_view key) {
  auto refused = DIDIZ_TRY(change_pending_intent(store, key, [&](WriteTransaction&, Table& intents, StagedIntent& intent) {
    // Refusals do not move the intent's time: expiry counts from its last phase change.
    if (intent.refusals != std::numeric_limits<std::uint32_t>::max()) intent.refusals += 1;
    return intents.insert(key, intent.to_json());
  }));
  return !refused;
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
  DIDIZ_TRY_VOID(order->range(lower, std::nullopt, false, [&](std::string_view, std::string_view key) {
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
  }));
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

}  // namespace

MetaResult<std::uint64_t> expire_stale_ingress_intents(const MetaStore& store, std::int64_t now, std::size_t limit) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto intents = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntent));
  auto order = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentOrder));
  auto selected = DIDIZ_TRY(select_ledger_rows<StagedIntent>(intents, limit, [now](const StagedIntent& intent) {
    return intent.phase == IntentPhase::Pending && intent.refusals >= kIntentExpiryRefusals &&
           old_enough(intent.updated_at_unix, now);
  }));
  for (auto& [key, intent] : selected) {
    // The fresh time keeps the expired intent visible for another hour.
    intent.phase = IntentPhase::Expired;
    intent.updated_at_unix = now;
    DIDIZ_TRY_VOID(intents.insert(key, intent.to_json()));
    DIDIZ_TRY_VOID(order.remove(encode_u64(intent.seq)));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return selected.size();
}

MetaResult<std::uint64_t> reap_settled_ingress_intents(const MetaStore& store, std::int64_t now, std::size_t limit) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto intents = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntent));
  auto counts = DIDIZ_TRY(txn.open_write_table(tables::kIngressIntentCount));
  auto selected = DIDIZ_TRY(select_ledger_rows<StagedIntent>(intents, limit, [now](const StagedIntent& intent) {
    return intent.phase != IntentPhase::Pending && old_enough(intent.updated_at_unix, now);
  }));
  for (const auto& [key, intent] : selected) {
    DIDIZ_TRY_VOID(intents.remove(key));
    DIDIZ_TRY_VOID(release_usage(counts, intent));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return selected.size();
}

}  // namespace didiz::storage::meta::content
