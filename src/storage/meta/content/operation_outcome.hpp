#pragma once
// Operation outcomes: the stored result of an ingress operation, so that a client
// retrying the same operation gets the stored answer instead of a second run.
//
// The adapter claims the operation's key before the work, may record the
// response inside its driver commit, and settles the claim afterwards; expired
// rows are swept by maintenance. Keys are built by operation_outcome_key, which
// puts the caller's repository and principal in front of the client's own
// operation key, so one caller can never read or settle another's answer.
//
// Thread-safety: free functions over a MetaStore or the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

enum class OperationOutcomeState : std::uint8_t { Pending, Published, Failed };

struct OperationOutcomeRecord {
  OperationOutcomeState state = OperationOutcomeState::Pending;
  std::vector<std::uint8_t> response;
  std::optional<std::int64_t> expiry_unix;
  std::int64_t updated_at_unix = 0;

  bool operator==(const OperationOutcomeRecord&) const = default;
  std::string to_json() const;
  static MetaResult<OperationOutcomeRecord> from_json(std::string_view bytes);
};

class OperationOutcomeError {
 public:
  enum class Kind { Meta, NeverAdmitted, AlreadyFinalized };
  static OperationOutcomeError meta(MetaError e) { return OperationOutcomeError(Kind::Meta, std::move(e), {}); }
  static OperationOutcomeError never_admitted(std::string key) {
    return OperationOutcomeError(Kind::NeverAdmitted, std::nullopt, std::move(key));
  }
  static OperationOutcomeError already_finalized(std::string key) {
    return OperationOutcomeError(Kind::AlreadyFinalized, std::nullopt, std::move(key));
  }

  Kind kind() const { return kind_; }
  const std::optional<MetaError>& meta_error() const { return meta_; }
  const std::string& key() const { return key_; }
  // "operation <key> was never admitted", "operation <key> is already finalized",
  // or the store error's own text.
  std::string text() const;
  core::Error to_error() const;

 private:
  OperationOutcomeError(Kind kind, std::optional<MetaError> meta, std::string key)
      : kind_(kind), meta_(std::move(meta)), key_(std::move(key)) {}
  Kind kind_;
  std::optional<MetaError> meta_;
  std::string key_;
};

template <class T>
using OutcomeResult = std::expected<T, OperationOutcomeError>;

// Lets DIDIZ_TRY carry store failures out of the outcome operations.
inline OperationOutcomeError didiz_convert_error(MetaError&& e, std::type_identity<OperationOutcomeError>) {
  return OperationOutcomeError::meta(std::move(e));
}

// How long a claim lives before the sweep may remove it.
inline constexpr std::int64_t kOperationClaimLifetimeSecs = 86'400;

class OperationOutcomeKey;
// The stored key of an operation: repository NUL principal NUL the client's key.
// A NUL inside a part is refused, so no two scopes can produce the same key.
std::optional<OperationOutcomeKey> operation_outcome_key(std::string_view repository, std::string_view principal,
                                                         std::string_view operation);

// An operation's key scoped to its repository and principal. Only
// operation_outcome_key makes one, so an adapter cannot hand a client's raw key
// (and with it another caller's stored answer) to the operations below.
class OperationOutcomeKey {
 public:
  // The stored key bytes.
  std::string_view bytes() const { return key_; }
  friend bool operator==(const OperationOutcomeKey&, const OperationOutcomeKey&) = default;

 private:
  friend std::optional<OperationOutcomeKey> operation_outcome_key(std::string_view, std::string_view,
                                                                  std::string_view);
  explicit OperationOutcomeKey(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// None when this call made the claim; otherwise the stored record, unchanged.
MetaResult<std::optional<OperationOutcomeRecord>> claim_operation_outcome(const MetaStore& store,
                                                                          const OperationOutcomeKey& key,
                                                                          std::int64_t expiry_unix,
                                                                          std::int64_t now);
OutcomeResult<void> settle_operation_outcome(const MetaStore& store, const OperationOutcomeKey& key, bool failed,
                                             const std::vector<std::uint8_t>& response, std::int64_t now);
// Inside a driver commit: stores the response with the commit, still pending.
OutcomeResult<void> record_operation_outcome_in_txn(WriteTransaction& txn, const OperationOutcomeKey& key,
                                                    const std::vector<std::uint8_t>& response, std::int64_t now);
MetaResult<std::optional<OperationOutcomeRecord>> read_operation_outcome(const MetaStore& store,
                                                                         const OperationOutcomeKey& key);

// An outcome as the availability listings show it: a pending one past its
// expiry reads as Expired.
enum class OperationOutcomeStatus : std::uint8_t { Pending, Published, Failed, Expired };
// The write ledger reap's step for outcomes: one write transaction (committed
// also when nothing was selected; a read-only handle is refused first) that
// deletes at most `limit` rows whose expiry has come (expiry <= now), whatever
// their state; an outcome without expiry stays. A row that does not decode
// fails the step. Answers how many it deleted.
MetaResult<std::uint64_t> reap_expired_operation_outcomes(const MetaStore& store, std::int64_t now,
                                                          std::size_t limit);

}  // namespace didiz::storage::meta::content
