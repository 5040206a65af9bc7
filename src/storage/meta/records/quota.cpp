#include "storage/meta/records/quota.hpp"

#include "core/codec/codec.hpp"
#include "core/codec/json_writer.hpp"
#include "core/text/ids.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<QuotaViolation>) {
  return codec::unit_enum<QuotaViolation>("QuotaViolation", "artifact_bytes", "accounted_bytes", "resources",
                                          "groups_per_resource");
}
constexpr auto describe(codec::Tag<QuotaReservationRecord>) {
  using R = QuotaReservationRecord;
  return codec::record<R>(
      "QuotaReservationRecord", codec::field("id", &R::id), codec::field("repository", &R::repository),
      codec::field("resource", &R::resource), codec::field("group", &R::group), codec::field("digest", &R::digest),
      codec::field("bytes", &R::bytes), codec::field("class", &R::quota_class), codec::field("state", &R::state),
      codec::field("created_at_unix", &R::created_at_unix), codec::field("violations", &R::violations),
      codec::field("resource_artifact_bytes", &R::resource_artifact_bytes));
}

std::string QuotaReservationRecord::to_json() const { return codec::write_json(*this); }

MetaResult<QuotaReservationRecord> QuotaReservationRecord::from_json(std::string_view bytes) {
  auto r = content::decode_stored<QuotaReservationRecord>(bytes);
  if (!r) return r;
  auto id = core::text::Uuid::parse(r->id);
  if (!id) return std::unexpected(MetaError::decode("quota reservation id " + r->id + " is not a UUID"));
  r->id = id->to_string();
  // Every reservation this store makes is for a hosted artifact; other classes
  // are accepted on read and not kept.
  r->quota_class = QuotaClass::kHosted;
  return r;
}

std::string QuotaReservationRecord::allocation_key() const {
  std::string key = "[";
  codec::append_json_string(key, repository);
  for (const auto* part : {&resource, &group}) {
    key.push_back(',');
    if (*part) {
      codec::append_json_string(key, **part);
    } else {
      key += "null";
    }
  }
  key.push_back(',');
  codec::append_json_string(key, digest);
  key.push_back(']');
  return key;
}

namespace {

using core::text::Uuid;

// The reservation tables beside the usage tables, opened once per operation.
struct ReservationTables {
  QuotaUsageTables usage;
  Table reservation;
  Table pending;
  Table allocation;

  static MetaResult<ReservationTables> open(WriteTransaction& txn) {
    auto usage = DIDIZ_TRY(QuotaUsageTables::open(txn));
    auto reservation = DIDIZ_TRY(txn.open_write_table(tables::kQuotaReservation));
    auto pending = DIDIZ_TRY(txn.open_write_table(tables::kQuotaPending));
    auto allocation = DIDIZ_TRY(txn.open_write_table(tables::kQuotaAllocation));
    return ReservationTables{std::move(usage), std::move(reservation), std::move(pending),
                             std::move(allocation)};
  }
};

std::string pending_key(const Uuid& id) { return encode_u128(id.to_u128()); }

Uuid uuid_from_u128(u128 v) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 15; i >= 0; --i) {
    bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return Uuid::from_bytes(bytes);
}

QuotaStatus check_field(std::string_view name, std::string_view value) {
  if (value.empty()) return std::unexpected(QuotaError::empty(name));
  if (value.size() > kMaxQuotaFieldBytes) return std::unexpected(QuotaError::field_too_long(name, kMaxQuotaFieldBytes));
  return {};
}

QuotaStatus validate(const QuotaReservationRequest& req) {
  if (auto s = check_field("repository", req.repository); !s) return s;
  if (req.resource) {
    if (auto s = check_field("resource", *req.resource); !s) return s;
  }
  if (req.group) {
    if (auto s = check_field("group", *req.group); !s) return s;
  }
  if (auto s = check_field("digest", req.digest); !s) return s;
  if (req.group && !req.resource) return std::unexpected(QuotaError::group_without_resource());
  return {};
}

// a + b + c without wrapping, or CounterOverflow.
QuotaResult<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t sum = a;
  DIDIZ_TRY_VOID(quota_add(sum, b));
  DIDIZ_TRY_VOID(quota_add(sum, c));
  return sum;
}

// The stored record under a (normalised) id text, or none.
MetaResult<std::optional<QuotaReservationRecord>> read_reservation(const Table& reservations, std::string_view id) {
  return read_decoded_row<QuotaReservationRecord>(reservations, id, &QuotaReservationRecord::from_json);
}

QuotaResult<bool> commit_reservation(ReservationTables& t, std::string_view id_text) {
  auto id = Uuid::parse(id_text);
  if (!id) return false;  // no reservation can carry an id that is no UUID
  const std::string key = id->to_string();
  auto stored = DIDIZ_TRY(read_reservation(t.reservation, key));
  if (!stored || stored->state == QuotaReservationState::kCommitted) return false;
  QuotaReservationRecord record = std::move(*stored);
  DIDIZ_TRY_VOID(settle_quota_usage(t.usage, record, true));
  record.state = QuotaReservationState::kCommitted;
  DIDIZ_TRY_VOID(t.reservation.insert(key, record.to_json()));
  std::string allocated;
  codec::append_json_string(allocated, record.id);
  DIDIZ_TRY_VOID(t.allocation.insert(record.allocation_key(), allocated));
  DIDIZ_TRY_VOID(t.pending.remove(pending_key(*id)));
  return true;
}

QuotaResult<bool> release_reservation(ReservationTables& t, std::string_view id_text, bool pending_only) {
  auto id = Uuid::parse(id_text);
  if (!id) return false;
  const std::string key = id->to_string();
  auto stored = DIDIZ_TRY(read_reservation(t.reservation, key));
  if (!stored) return false;
  const QuotaReservationRecord& record = *stored;
  if (pending_only && record.state == QuotaReservationState::kCommitted) return false;
  DIDIZ_TRY_VOID(settle_quota_usage(t.usage, record, false));
  // A later commit of the same artifact owns the allocation row; leave it to that one.
  const std::string allocation_key = record.allocation_key();
  auto allocated = DIDIZ_TRY(t.allocation.get(allocation_key));
  if (allocated) {
    auto owner = DIDIZ_TRY(content::decode_stored<std::string>(*allocated));
    if (owner == key) {
      DIDIZ_TRY_VOID(t.allocation.remove(allocation_key));
    }
  }
  DIDIZ_TRY_VOID(t.reservation.remove(key));
  DIDIZ_TRY_VOID(t.pending.remove(pending_key(*id)));
  return true;
}

template <class T>
QuotaResult<T> commit_with(WriteTransaction& txn, QuotaResult<T> result) {
  if (!result) return result;
  DIDIZ_TRY_VOID(txn.commit());
  return result;
}

}  // namespace

QuotaResult<QuotaReservationRecord> reserve_quota(const MetaStore& store, const QuotaReservationRequest& request,
                                                  const QuotaLimits& limits,
                                                  std::optional<std::uint64_t> max_resource_bytes) {
  DIDIZ_TRY_VOID(validate(request));
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto tables = DIDIZ_TRY(ReservationTables::open(txn));
  auto& t = tables.usage;

  auto usage_row = DIDIZ_TRY(read_quota_usage_row(t.usage, request.repository));
  QuotaUsage usage = usage_row.value_or(QuotaUsage{});

  std::string resource_key;
  std::string group_key;
  const std::string blob_key = quota_key({request.repository, request.digest});
  ResourceUsage resource;
  References group;
  if (request.resource) {
    resource_key = quota_key({request.repository, *request.resource});
    auto row = DIDIZ_TRY(read_quota_resource_row(t.resource, resource_key));
    resource = row.value_or(ResourceUsage{});
  }
  if (request.group) {
    group_key = quota_key({request.repository, *request.resource, *request.group});
    auto row = DIDIZ_TRY(read_quota_group_row(t.group, group_key));
    group = row.value_or(References{});
  }
  auto blob_row = DIDIZ_TRY(read_quota_blob_row(t.blob, blob_key));
  BlobUsage blob = blob_row.value_or(BlobUsage{});

  const bool blob_is_new = blob.references.empty();
  if (!blob_is_new && blob.bytes != request.bytes) {
    return std::unexpected(QuotaError::digest_size(request.digest, blob.bytes, request.bytes));
  }
  if (blob_is_new) blob.bytes = request.bytes;
  const Uuid id = Uuid::new_v4();
  const bool resource_is_new = request.resource && resource.references.empty();
  const bool group_is_new = request.group && group.empty();

  // Judge nothing on a total that does not fit the counters.
  DIDIZ_TRY_VOID(checked_sum(usage.artifact_bytes.committed, usage.artifact_bytes.reserved, request.bytes));
  QuotaResult<std::uint64_t> resource_total = 0;
  if (max_resource_bytes) {
    resource_total = checked_sum(resource.artifact_bytes.committed, resource.artifact_bytes.reserved, request.bytes);
    if (!resource_total) return std::unexpected(resource_total.error());
  }
  if (blob_is_new) {
    DIDIZ_TRY_VOID(checked_sum(usage.accounted_bytes.committed, usage.accounted_bytes.reserved, request.bytes));
  }
  if (resource_is_new) {
    DIDIZ_TRY_VOID(checked_sum(usage.resources.committed, usage.resources.reserved, 1));
  }
  if (group_is_new) {
    DIDIZ_TRY_VOID(checked_sum(resource.groups.committed, resource.groups.reserved, 1));
  }

  const bool resource_bytes_exceeded = max_resource_bytes && *resource_total > *max_resource_bytes;
  std::vector<QuotaViolation> violations =
      quota_violations(usage.accounted_bytes, usage.resources, resource.groups, request.bytes, blob_is_new,
                       resource_is_new, group_is_new, limits, resource_bytes_exceeded);
  if (!limits.audit) {
    if (resource_bytes_exceeded) return std::unexpected(QuotaError::resource_exceeded(*resource_total));
    if (!violations.empty()) return std::unexpected(QuotaError::exceeded(std::move(violations)));
  }

  // The counting rule: every reservation adds its bytes and one reference;
  // distinct blobs, resources and groups count once, when they become present.
  auto add_all = [&]() -> QuotaStatus {
    if (auto s = quota_add(usage.artifact_bytes.reserved, request.bytes); !s) return s;
    if (max_resource_bytes) {
      if (auto s = quota_add(resource.artifact_bytes.reserved, request.bytes); !s) return s;
    }
    if (blob_is_new) {
      if (auto s = quota_add(usage.accounted_bytes.reserved, request.bytes); !s) return s;
    }
    if (auto s = quota_add(blob.references.reserved, 1); !s) return s;
    if (resource_is_new) {
      if (auto s = quota_add(usage.resources.reserved, 1); !s) return s;
    }
    if (request.resource) {
      if (auto s = quota_add(resource.references.reserved, 1); !s) return s;
    }
    if (group_is_new) {
      if (auto s = quota_add(resource.groups.reserved, 1); !s) return s;
    }
    if (request.group) {
      if (auto s = quota_add(group.reserved, 1); !s) return s;
    }
    return {};
  };
  DIDIZ_TRY_VOID(add_all());

  QuotaReservationRecord record{id.to_string(),
                                request.repository,
                                request.resource,
                                request.group,
                                request.digest,
                                request.bytes,
                                QuotaClass::kHosted,
                                QuotaReservationState::kReserved,
                                request.now_unix,
                                std::move(violations),
                                max_resource_bytes.has_value()};

  auto write_all = [&]() -> MetaStatus {
    if (auto s = write_quota_usage_row(t.usage, request.repository, usage); !s) return s;
    if (auto s = write_quota_blob_row(t.blob, blob_key, blob); !s) return s;
    if (request.resource) {
      if (auto s = write_quota_resource_row(t.resource, resource_key, resource); !s) return s;
    }
    if (request.group) {
      if (auto s = write_quota_group_row(t.group, group_key, group.committed, group.reserved); !s) return s;
    }
    if (auto s = tables.reservation.insert(record.id, record.to_json()); !s) return s;
    return tables.pending.insert(pending_key(id), encode_u8(0));
  };
  DIDIZ_TRY_VOID(write_all());
  return commit_with<QuotaReservationRecord>(txn, std::move(record));
}

QuotaResult<bool> commit_quota_reservation_in_txn(WriteTransaction& txn, std::string_view id) {
  auto tables = DIDIZ_TRY(ReservationTables::open(txn));
  return commit_reservation(tables, id);
}

QuotaResult<bool> release_quota_reservation_in_txn(WriteTransaction& txn, std::string_view id, bool pending_only) {
  auto tables = DIDIZ_TRY(ReservationTables::open(txn));
  return release_reservation(tables, id, pending_only);
}

QuotaStatus settle_quota_reservation_in_txn(WriteTransaction& txn, std::string_view id, bool commit) {
  auto done = DIDIZ_TRY(commit ? commit_quota_reservation_in_txn(txn, id) : release_quota_reservation_in_txn(txn, id, true));
  if (!done) return std::unexpected(QuotaError::reservation_unavailable(id));
  return {};
}

QuotaResult<bool> release_quota_allocation_in_txn(WriteTransaction& txn, std::string_view repository,
                                                  const std::optional<std::string>& resource,
                                                  const std::optional<std::string>& group, std::string_view digest) {
  auto tables = DIDIZ_TRY(ReservationTables::open(txn));
  QuotaReservationRecord artifact;
  artifact.repository = repository;
  artifact.resource = resource;
  artifact.group = group;
  artifact.digest = digest;
  auto allocated = DIDIZ_TRY(tables.allocation.get(artifact.allocation_key()));
  if (!allocated) return false;
  auto owner = DIDIZ_TRY(content::decode_stored<std::string>(*allocated));
  return release_reservation(tables, owner, false);
}

QuotaResult<bool> release_quota_reservation(const MetaStore& store, std::string_view id) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  return commit_with(txn, release_quota_reservation_in_txn(txn, id, false));
}

QuotaResult<QuotaRepairOutcome> repair_abandoned_quota_reservations(const MetaStore& store, std::int64_t cutoff,
                                                                    std::uint64_t limit) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto tables = DIDIZ_TRY(ReservationTables::open(txn));

  std::vector<Uuid> pending;
  std::optional<MetaError> bad_key;
  auto walked = tables.pending.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view) {
    auto number = decode_u128(k);
    if (!number) {
      bad_key = MetaError::storage("quota_pending key is not a 128-bit number");
      return false;
    }
    pending.push_back(uuid_from_u128(*number));
    return true;
  });
  if (!walked) return std::unexpected(QuotaError(walked.error()));
  if (bad_key) return std::unexpected(QuotaError(*bad_key));

  // Every pending record is read, also once the batch is full, so the caller
  // learns how many abandoned reservations are left.
  std::uint64_t abandoned = 0;
  std::vector<std::string> batch;
  for (const Uuid& id : pending) {
    const std::string text = id.to_string();
    auto record = DIDIZ_TRY(read_reservation(tables.reservation, text));
    if (!record) return std::unexpected(QuotaError::reservation_unavailable(text));
    if (record->created_at_unix > cutoff) continue;
    ++abandoned;
    if (batch.size() < limit) batch.push_back(text);
  }
  for (const std::string& id : batch) {
    DIDIZ_TRY_VOID(release_reservation(tables, id, true));
  }
  const QuotaRepairOutcome outcome{batch.size(), abandoned - batch.size()};
  return commit_with<QuotaRepairOutcome>(txn, outcome);
}

QuotaResult<std::uint64_t> release_all_abandoned_quota_reservations(const MetaStore& store) {
  std::uint64_t released = 0;
  for (;;) {
    auto outcome = DIDIZ_TRY(repair_abandoned_quota_reservations(store, INT64_MAX, kQuotaRepairBatch));
    released += outcome.released;
    if (outcome.remaining == 0) return released;
  }
}

MetaResult<QuotaUsage> read_quota_usage(const MetaStore& store, std::string_view repository) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto usage = DIDIZ_TRY(txn.open_table(tables::kQuotaUsage));
  if (!usage) return QuotaUsage{};
  auto row = DIDIZ_TRY(read_quota_usage_row(*usage, repository));
  return row.value_or(QuotaUsage{});
}

}  // namespace didiz::storage::meta
