#pragma once
// Policy decision records: every evaluation of the publication policy (allow,
// deny or wait for an upload, a cached upstream artifact or a served one) is kept
// so operators can see why something was refused.
//
// Three tables move together in one write transaction: `policy_decision` is the
// history ("pd_" and a 16-digit hex serial from the `serial` row
// "policy_decision", so key order is recording order), trimmed to the newest
// 10,000; `policy_decision_current` maps each subject's JSON to its latest
// decision key; `policy_decision_current_id` holds a copy of exactly those latest
// decisions. A decision stamps its repository's policy input generation, and is
// fresh while that generation has not moved.
//
// Thread-safety: every operation runs in transactions of its own; recordings
// are serialised by the store's single writer, so serials follow recording order.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

enum class PolicyDecisionAction : std::uint8_t { kUpload, kCached, kServe };
enum class PolicyDecisionKind : std::uint8_t { kAllow, kDeny, kWait };

// Stored by name; older record shapes share the names.
constexpr auto describe(core::codec::Tag<PolicyDecisionAction>) {
  return core::codec::unit_enum<PolicyDecisionAction>("PolicyDecisionAction", "upload", "cached", "serve");
}
constexpr auto describe(core::codec::Tag<PolicyDecisionKind>) {
  return core::codec::unit_enum<PolicyDecisionKind>("PolicyDecisionKind", "allow", "deny", "wait");
}

inline constexpr std::size_t kMaxPolicyFieldBytes = 512;
inline constexpr std::size_t kMaxPolicyReasonBytes = 2048;
inline constexpr std::uint64_t kPolicyDecisionHistory = 10'000;

// What a decision is about; two decisions share a subject when all six members
// are equal. Its compact JSON (members in this order, absent ones as null) is
// the key of the current-decision table.
struct PolicyDecisionSubject {
  std::string repository;
  std::string resource;
  std::optional<std::string> group;
  std::optional<std::string> artifact;
  std::optional<std::string> source;
  PolicyDecisionAction action = PolicyDecisionAction::kUpload;

  friend bool operator==(const PolicyDecisionSubject&, const PolicyDecisionSubject&) = default;
  std::string to_json() const;
};
constexpr auto describe(core::codec::Tag<PolicyDecisionSubject>) {
  using R = PolicyDecisionSubject;
  namespace codec = core::codec;
  return codec::record<R>("PolicyDecisionSubject", codec::field("repository", &R::repository),
                          codec::field("resource", &R::resource), codec::field("group", &R::group),
                          codec::field("artifact", &R::artifact), codec::field("source", &R::source),
                          codec::field("action", &R::action));
}

struct PolicyDecisionRecord {
  std::string id;  // hyphenated lowercase version-4 UUID
  std::string repository;
  std::string resource;
  std::optional<std::string> group;
  std::optional<std::string> artifact;
  std::optional<std::string> source;
  PolicyDecisionAction action = PolicyDecisionAction::kUpload;
  PolicyDecisionKind state = PolicyDecisionKind::kAllow;
  std::optional<std::string> rule;
  std::optional<std::string> reason;
  std::uint64_t evaluated_at_unix = 0;
  PolicyInputGeneration input_generation;
  std::optional<std::uint64_t> next_eligible_at_unix;

  friend bool operator==(const PolicyDecisionRecord&, const PolicyDecisionRecord&) = default;
  std::string to_json() const;
  static MetaResult<PolicyDecisionRecord> from_json(std::string_view bytes);
  PolicyDecisionSubject subject() const;
};

// A decision to record; the store adds the id and the input generation.
struct PolicyDecision {
  PolicyDecisionSubject subject;
  PolicyDecisionKind state = PolicyDecisionKind::kAllow;
  std::optional<std::string> rule;
  std::optional<std::string> reason;
  std::uint64_t evaluated_at_unix = 0;
  std::optional<std::uint64_t> next_eligible_at_unix;
};

// "{field} exceeds {limit} bytes", "artifact set exceeds {limit} entries", or
// the store's own text.
struct PolicyDecisionRecordError {
  enum class Kind { kMeta, kFieldTooLong, kArtifactSetTooLarge };
  Kind kind = Kind::kMeta;
  std::optional<MetaError> meta;
  std::string field;
  std::size_t limit = 0;
  std::string text() const;
};

// "limit must be between 1 and 100", "invalid policy decision cursor",
// "{field} filter exceeds {limit} bytes", or the store's own text.
struct PolicyDecisionQueryError {
  enum class Kind { kMeta, kInvalidLimit, kInvalidCursor, kFilterTooLong };
  Kind kind = Kind::kMeta;
  std::optional<MetaError> meta;
  std::string field;
  std::string text() const;
};

struct PolicyDecisionQuery {
  std::optional<std::uint64_t> from;  // evaluated_at_unix >= from
  std::optional<std::uint64_t> to;    // evaluated_at_unix <= to
  std::optional<std::string> repository;
  std::optional<std::string> resource;
  std::optional<std::string> rule;    // never matches a decision without a rule
  std::optional<std::string> source;  // never matches a decision without a source
  std::optional<PolicyDecisionKind> state;
  std::optional<std::string> cursor;  // the previous page's next_cursor
  std::uint64_t limit = 25;           // 1 to 100

  std::expected<void, PolicyDecisionQueryError> validate() const;
};

struct PolicyDecisionEntry {
  PolicyDecisionRecord decision;
  bool fresh = false;  // the repository's input generation still equals the stamped one
};

struct PolicyDecisionPage {
  std::vector<PolicyDecisionEntry> decisions;  // newest first
  std::optional<std::string> next_cursor;      // key of the last entry, when more match
};

// "pd_" and the serial as 16 lowercase hex digits.
std::string policy_decision_key(std::uint64_t serial);

// Checks the lengths, then records the decision with the history, the current
// tables and the trim in one write transaction.
std::expected<void, PolicyDecisionRecordError> record_policy_decision(const MetaStore& store,
                                                                     const PolicyDecision& decision);
// Newest first, filtered; one read transaction.
std::expected<PolicyDecisionPage, PolicyDecisionQueryError> read_policy_decisions(const MetaStore& store,
                                                                                 const PolicyDecisionQuery& query);
// Raises the `policy` member of each index's generation (from 1 when absent),
// one write transaction per index, so decisions recorded before a start read as
// stale. Nothing on a read-only store. The first failure carries the context
// "advance policy generation for {index}".
MetaStatus advance_policy_generations(const MetaStore& store, std::span<const std::string> indexes);

// Removes the oldest history row while more than 10,000 are kept.
MetaStatus trim_policy_decision_history(WriteTransaction& txn);

}  // namespace didiz::storage::meta
