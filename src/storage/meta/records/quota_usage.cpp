#include "storage/meta/records/quota_usage.hpp"

#include <fmt/format.h>

#include "core/codec/codec.hpp"
#include "core/codec/json_writer.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/records/quota.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<QuotaValue>) {
  using R = QuotaValue;
  return codec::record<R>("QuotaValue", codec::field("committed", &R::committed),
                          codec::field("reserved", &R::reserved));
}
constexpr auto describe(codec::Tag<References>) {
  using R = References;
  return codec::record<R>("References", codec::field("committed", &R::committed),
                          codec::field("reserved", &R::reserved));
}
constexpr auto describe(codec::Tag<QuotaUsage>) {
  using R = QuotaUsage;
  return codec::record<R>("QuotaUsage", codec::field("artifact_bytes", &R::artifact_bytes),
                          codec::field("accounted_bytes", &R::accounted_bytes),
                          codec::field("resources", &R::resources));
}
constexpr auto describe(codec::Tag<ResourceUsage>) {
  using R = ResourceUsage;
  // Rows written before resources had byte limits lack artifact_bytes.
  return codec::record<R>("ResourceUsage", codec::field("references", &R::references),
                          codec::field("artifact_bytes", &R::artifact_bytes).defaulted(),
                          codec::field("groups", &R::groups));
}
constexpr auto describe(codec::Tag<BlobUsage>) {
  using R = BlobUsage;
  return codec::record<R>("BlobUsage", codec::field("bytes", &R::bytes), codec::field("references", &R::references));
}

std::string QuotaUsage::to_json() const { return codec::write_json(*this); }
MetaResult<QuotaUsage> QuotaUsage::from_json(std::string_view bytes) {
  return content::decode_stored<QuotaUsage>(bytes);
}
std::string ResourceUsage::to_json() const { return codec::write_json(*this); }
MetaResult<ResourceUsage> ResourceUsage::from_json(std::string_view bytes) {
  return content::decode_stored<ResourceUsage>(bytes);
}
std::string BlobUsage::to_json() const { return codec::write_json(*this); }
MetaResult<BlobUsage> BlobUsage::from_json(std::string_view bytes) {
  return content::decode_stored<BlobUsage>(bytes);
}
std::string references_to_json(const References& refs) { return codec::write_json(refs); }
MetaResult<References> references_from_json(std::string_view bytes) {
  return content::decode_stored<References>(bytes);
}

std::string_view quota_violation_wire_text(QuotaViolation v) {
  switch (v) {
    case QuotaViolation::kArtifactBytes: return "artifact_bytes";
    case QuotaViolation::kAccountedBytes: return "accounted_bytes";
    case QuotaViolation::kResources: return "resources";
    case QuotaViolation::kGroupsPerResource: return "groups_per_resource";
  }
  return {};
}

std::string_view quota_violation_name(QuotaViolation v) {
  switch (v) {
    case QuotaViolation::kArtifactBytes: return "ArtifactBytes";
    case QuotaViolation::kAccountedBytes: return "AccountedBytes";
    case QuotaViolation::kResources: return "Resources";
    case QuotaViolation::kGroupsPerResource: return "GroupsPerResource";
  }
  return {};
}

// ---- errors ----

QuotaError::QuotaError(MetaError e) : kind_(Kind::Store), text_(e.text()), store_(std::move(e)) {}

QuotaError QuotaError::empty(std::string_view field) {
  return QuotaError(Kind::Empty, fmt::format("{} must not be empty", field));
}
QuotaError QuotaError::field_too_long(std::string_view field, std::uint64_t max) {
  return QuotaError(Kind::FieldTooLong, fmt::format("{} exceeds {} bytes", field, max));
}
QuotaError QuotaError::group_without_resource() {
  return QuotaError(Kind::GroupWithoutResource, "group requires a resource");
}
QuotaError QuotaError::digest_size(std::string_view digest, std::uint64_t actual, std::uint64_t requested) {
  return QuotaError(Kind::DigestSize, fmt::format("digest {} was already accounted with {} bytes, not {}", digest,
                                                  actual, requested));
}
QuotaError QuotaError::counter_overflow() { return QuotaError(Kind::CounterOverflow, "quota counter overflow"); }
QuotaError QuotaError::reservation_unavailable(std::string_view id) {
  return QuotaError(Kind::ReservationUnavailable,
                    fmt::format("quota reservation {} is missing or already committed", id));
}
QuotaError QuotaError::exceeded(std::vector<QuotaViolation> violations) {
  std::string list;
  for (auto v : violations) {
    if (!list.empty()) list += ", ";
    list += quota_violation_name(v);
  }
  QuotaError e(Kind::Exceeded, fmt::format("quota exceeded: [{}]", list));
  e.violations_ = std::move(violations);
  return e;
}
QuotaError QuotaError::resource_exceeded(std::uint64_t total) {
  QuotaError e(Kind::ResourceExceeded, fmt::format("resource quota exceeded at {} bytes", total));
  e.total_ = total;
  return e;
}

core::Error QuotaError::to_error() const {
  switch (kind_) {
    case Kind::Store: return store_->to_error();
    case Kind::Empty: return core::Error(text_, "quota.empty");
    case Kind::FieldTooLong: return core::Error(text_, "quota.field_too_long");
    case Kind::GroupWithoutResource: return core::Error(text_, "quota.group_without_resource");
    case Kind::DigestSize: return core::Error(text_, "quota.digest_size");
    case Kind::CounterOverflow: return core::Error(text_, "quota.counter_overflow");
    case Kind::ReservationUnavailable: return core::Error(text_, "quota.reservation_unavailable");
    case Kind::Exceeded: return core::Error(text_, "quota.exceeded");
    case Kind::ResourceExceeded: return core::Error(text_, "quota.resource_exceeded");
  }
  return core::Error(text_);
}

// ---- keys and limits ----

std::string quota_key(const std::vector<std::string_view>& parts) {
  std::string key = "[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key.push_back(',');
    codec::append_json_string(key, parts[i]);
  }
  key.push_back(']');
  return key;
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

std::vector<QuotaViolation> quota_violations(const QuotaValue& accounted_bytes, const QuotaValue& resources,
                                             const QuotaValue& groups, std::uint64_t bytes, bool blob_is_new,
                                             bool resource_is_new, bool group_is_new, const QuotaLimits& limits,
                                             bool resource_bytes_exceeded) {
  std::vector<QuotaViolation> out;
  if (resource_bytes_exceeded || (limits.max_artifact_bytes && bytes > *limits.max_artifact_bytes)) {
    out.push_back(QuotaViolation::kArtifactBytes);
  }
  if (blob_is_new && limits.max_accounted_bytes) {
    const std::uint64_t held = saturating_add(accounted_bytes.committed, accounted_bytes.reserved);
    std::uint64_t planned = 0;
    // A total past 2^64-1 can never fit any limit.
    if (__builtin_add_overflow(held, bytes, &planned) || planned > *limits.max_accounted_bytes) {
      out.push_back(QuotaViolation::kAccountedBytes);
    }
  }
  // Count limits compare the count before the addition: a limit of 3 admits 3.
  if (resource_is_new && limits.max_resources &&
      saturating_add(resources.committed, resources.reserved) >= *limits.max_resources) {
    out.push_back(QuotaViolation::kResources);
  }
  if (group_is_new && limits.max_groups_per_resource &&
      saturating_add(groups.committed, groups.reserved) >= *limits.max_groups_per_resource) {
    out.push_back(QuotaViolation::kGroupsPerResource);
  }
  return out;
}

QuotaStatus quota_add(std::uint64_t& counter, std::uint64_t amount) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(counter, amount, &sum)) return std::unexpected(QuotaError::counter_overflow());
  counter = sum;
  return {};
}

QuotaStatus quota_sub(std::uint64_t& counter, std::uint64_t amount) {
  // The totals are kept in step with the reservations in one transaction; a
  // shortfall means a damaged table, and wrapping would hide it as a huge usage.
  if (counter < amount) return std::unexpected(MetaError::driver_precondition("quota counter underflow"));
  counter -= amount;
  return {};
}

// ---- rows ----

MetaResult<QuotaUsageTables> QuotaUsageTables::open(WriteTransaction& txn) {
  auto usage = DIDIZ_TRY(txn.open_write_table(tables::kQuotaUsage));
  auto resource = DIDIZ_TRY(txn.open_write_table(tables::kQuotaResource));
  auto group = DIDIZ_TRY(txn.open_write_table(tables::kQuotaGroup));
  auto blob = DIDIZ_TRY(txn.open_write_table(tables::kQuotaBlob));
  return QuotaUsageTables{std::move(usage), std::move(resource), std::move(group), std::move(blob)};
}

MetaResult<std::optional<QuotaUsage>> read_quota_usage_row(const Table& usage, std::string_view repository) {
  return read_decoded_row<QuotaUsage>(usage, repository, &QuotaUsage::from_json);
}
MetaStatus write_quota_usage_row(Table& usage, std::string_view repository, const QuotaUsage& value) {
  return usage.insert(repository, value.to_json());
}
MetaResult<std::optional<ResourceUsage>> read_quota_resource_row(const Table& resource, std::string_view key) {
  return read_decoded_row<ResourceUsage>(resource, key, &ResourceUsage::from_json);
}
MetaStatus write_quota_resource_row(Table& resource, std::string_view key, const ResourceUsage& value) {
  return resource.insert(key, value.to_json());
}
MetaResult<std::optional<References>> read_quota_group_row(const Table& group, std::string_view key) {
  return read_decoded_row<References>(group, key, &references_from_json);
}
MetaStatus write_quota_group_row(Table& group, std::string_view key, std::uint64_t committed,
                                 std::uint64_t reserved) {
  return group.insert(key, references_to_json(References{committed, reserved}));
}
MetaResult<std::optional<BlobUsage>> read_quota_blob_row(const Table& blob, std::string_view key) {
  return read_decoded_row<BlobUsage>(blob, key, &BlobUsage::from_json);
}
MetaStatus write_quota_blob_row(Table& blob, std::string_view key, const BlobUsage& value) {
  return blob.insert(key, value.to_json());
}

// ---- settlement ----

namespace {

// The part of a pair that a reservation in `state` counts in.
template <class Pair>
std::uint64_t& part(Pair& pair, QuotaReservationState state) {
  return state == QuotaReservationState::kCommitted ? pair.committed : pair.reserved;
}

// After a release, whether the thing it referred to leaves its counter or moves
// from committed to reserved because only reserved references remain.
QuotaStatus release_presence(QuotaValue& counter, const References& remaining, QuotaReservationState released,
                             std::uint64_t amount) {
  if (remaining.empty()) return quota_sub(part(counter, released), amount);
  if (remaining.committed == 0 && released == QuotaReservationState::kCommitted) {
    if (auto s = quota_sub(counter.committed, amount); !s) return s;
    return quota_add(counter.reserved, amount);
  }
  return {};
}

// Moves one from the reserved to the committed part of a pair.
template <class Pair>
QuotaStatus move_to_committed(Pair& pair, std::uint64_t amount) {
  if (auto s = quota_sub(pair.reserved, amount); !s) return s;
  return quota_add(pair.committed, amount);
}

QuotaStatus settle_commit(QuotaUsageTables& t, const QuotaReservationRecord& r, QuotaUsage& usage,
                          BlobUsage& blob) {
  if (auto s = move_to_committed(usage.artifact_bytes, r.bytes); !s) return s;
  if (blob.references.committed == 0) {
    if (auto s = move_to_committed(usage.accounted_bytes, r.bytes); !s) return s;
  }
  if (auto s = move_to_committed(blob.references, 1); !s) return s;
  DIDIZ_TRY_VOID(write_quota_usage_row(t.usage, r.repository, usage));
  const std::string blob_key = quota_key({r.repository, r.digest});
  DIDIZ_TRY_VOID(write_quota_blob_row(t.blob, blob_key, blob));
  if (!r.resource) return {};

  const std::string resource_key = quota_key({r.repository, *r.resource});
  auto stored = DIDIZ_TRY(read_quota_resource_row(t.resource, resource_key));
  ResourceUsage resource = stored.value_or(ResourceUsage{});
  if (resource.references.committed == 0) {
    if (auto s = move_to_committed(usage.resources, 1); !s) return s;
  }
  if (r.resource_artifact_bytes) {
    if (auto s = move_to_committed(resource.artifact_bytes, r.bytes); !s) return s;
  }
  if (auto s = move_to_committed(resource.references, 1); !s) return s;
  if (r.group) {
    const std::string group_key = quota_key({r.repository, *r.resource, *r.group});
    auto group_row = DIDIZ_TRY(read_quota_group_row(t.group, group_key));
    References group = group_row.value_or(References{});
    if (group.committed == 0) {
      if (auto s = move_to_committed(resource.groups, 1); !s) return s;
    }
    if (auto s = move_to_committed(group, 1); !s) return s;
    DIDIZ_TRY_VOID(write_quota_group_row(t.group, group_key, group.committed, group.reserved));
  }
  DIDIZ_TRY_VOID(write_quota_usage_row(t.usage, r.repository, usage));
  DIDIZ_TRY_VOID(write_quota_resource_row(t.resource, resource_key, resource));
  return {};
}

// Writes the row while references remain, removes it with the last one.
template <class Write>
MetaStatus keep_or_remove(Table& table, std::string_view key, const References& refs, Write write) {
  if (!refs.empty()) return write();
  DIDIZ_TRY_VOID(table.remove(key));
  return {};
}

QuotaStatus settle_release(QuotaUsageTables& t, const QuotaReservationRecord& r, QuotaUsage& usage,
                           BlobUsage& blob) {
  const auto state = r.state;
  if (auto s = quota_sub(part(usage.artifact_bytes, state), r.bytes); !s) return s;
  if (auto s = quota_sub(part(blob.references, state), 1); !s) return s;
  if (auto s = release_presence(usage.accounted_bytes, blob.references, state, r.bytes); !s) return s;
  DIDIZ_TRY_VOID(write_quota_usage_row(t.usage, r.repository, usage));
  const std::string blob_key = quota_key({r.repository, r.digest});
  if (auto s = keep_or_remove(t.blob, blob_key, blob.references,
                              [&] { return write_quota_blob_row(t.blob, blob_key, blob); });
      !s) {
    return std::unexpected(s.error());
  }
  if (!r.resource) return {};

  const std::string resource_key = quota_key({r.repository, *r.resource});
  auto stored = DIDIZ_TRY(read_quota_resource_row(t.resource, resource_key));
  ResourceUsage resource = stored.value_or(ResourceUsage{});
  if (r.resource_artifact_bytes) {
    if (auto s = quota_sub(part(resource.artifact_bytes, state), r.bytes); !s) return s;
  }
  if (auto s = quota_sub(part(resource.references, state), 1); !s) return s;
  if (auto s = release_presence(usage.resources, resource.references, state, 1); !s) return s;
  if (r.group) {
    const std::string group_key = quota_key({r.repository, *r.resource, *r.group});
    auto group_row = DIDIZ_TRY(read_quota_group_row(t.group, group_key));
    References group = group_row.value_or(References{});
    if (auto s = quota_sub(part(group, state), 1); !s) return s;
    if (auto s = release_presence(resource.groups, group, state, 1); !s) return s;
    if (auto s = keep_or_remove(t.group, group_key, group,
                                [&] { return write_quota_group_row(t.group, group_key, group.committed,
                                                                   group.reserved); });
        !s) {
      return std::unexpected(s.error());
    }
  }
  DIDIZ_TRY_VOID(write_quota_usage_row(t.usage, r.repository, usage));
  if (auto s = keep_or_remove(t.resource, resource_key, resource.references,
                              [&] { return write_quota_resource_row(t.resource, resource_key, resource); });
      !s) {
    return std::unexpected(s.error());
  }
  return {};
}

}  // namespace

QuotaStatus settle_quota_usage(QuotaUsageTables& tables, const QuotaReservationRecord& record, bool commit) {
  auto usage = DIDIZ_TRY(read_quota_usage_row(tables.usage, record.repository));
  auto blob = DIDIZ_TRY(read_quota_blob_row(tables.blob, quota_key({record.repository, record.digest})));
  QuotaUsage u = usage.value_or(QuotaUsage{});
  BlobUsage b = blob.value_or(BlobUsage{});
  return commit ? settle_commit(tables, record, u, b) : settle_release(tables, record, u, b);
}

}  // namespace didiz::storage::meta
