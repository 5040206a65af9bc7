#pragma once
// Digest revocations: a revoked SHA-256 digest is refused by every serving path
// until the revocation is lifted.
//
// Three tables kept in step by every writer: `digest_revocation` ("sha256:" and
// the hex digest -> record JSON), `digest_revocation_by_status` (status NUL row
// key, no value) and `digest_revocation_state` ("active_count"), so serving
// paths ask one counter instead of scanning, and listings by status read one
// key range. Writers validate records as readers do, so no row is stored that
// would later fail the store's open.
//
// Thread-safety: store operations run in transactions of their own; the
// primitives in the caller's write transaction.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "storage/meta/records.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

enum class DigestRevocationStatus : std::uint8_t { kActive, kLifted };

inline constexpr std::size_t kMaxRevocationPage = 100;

struct DigestRevocationQuery {
  std::optional<std::string> cursor;  // 64 hex digits, without prefix
  std::size_t limit = 25;             // 1 to 100
  std::optional<DigestRevocationStatus> status;
};

struct DigestRevocationPage {
  std::vector<DigestRevocation> revocations;
  std::optional<std::string> next_cursor;  // "sha256:" form of the last record, when more follow
};

struct DigestRevocationListOutcome {
  bool invalid_limit = false;
  DigestRevocationPage page;
};

// What a put did: created a record, found the same active one (an idempotent
// retry), or reopened a lifted one at its revision plus one.
enum class RevocationPutOutcome : std::uint8_t { Created, Unchanged, Reopened };

struct DigestRevocationPutOutcome {
  using Kind = RevocationPutOutcome;
  Kind kind = Kind::Created;
  DigestRevocation record;  // as it now stands (the stored one for Unchanged)
};

// A put's failure: the store's error, or an active revocation of the digest
// with another reason (nothing is written then).
struct RevocationPutError {
  struct AlreadyRevoked {
    DigestRevocation record;  // the active record that stays as it was
  };
  std::variant<MetaError, AlreadyRevoked> detail;

  bool already_revoked() const { return std::holds_alternative<AlreadyRevoked>(detail); }
  // The store's text, or "digest is already revoked with a different reason".
  std::string text() const;
};
inline constexpr std::string_view kAlreadyRevokedText = "digest is already revoked with a different reason";

RevocationPutError didiz_convert_error(MetaError&& error, std::type_identity<RevocationPutError>);

template <class T>
using RevocationPutResult = std::expected<T, RevocationPutError>;

struct DigestRevocationLiftOutcome {
  enum class Kind { Lifted, AlreadyLifted, NotFound };
  Kind kind = Kind::NotFound;
  std::optional<DigestRevocation> record;
};

MetaResult<std::optional<DigestRevocation>> read_digest_revocation(const MetaStore& store, std::string_view sha256);
MetaResult<DigestRevocationListOutcome> list_digest_revocations(const MetaStore& store,
                                                               const DigestRevocationQuery& query);
MetaResult<bool> has_active_digest_revocations(const MetaStore& store);
// Validates digest and reason, then creates, reopens or leaves the record
// (AlreadyRevoked for an active one with another reason, compared byte for
// byte); stored changes are journaled for replicas.
RevocationPutResult<DigestRevocationPutOutcome> put_digest_revocation(const MetaStore& store, std::string_view sha256,
                                                             std::string_view reason, std::string_view actor,
                                                             std::int64_t now);
MetaResult<DigestRevocationLiftOutcome> lift_digest_revocation(const MetaStore& store, std::string_view sha256,
                                                               std::string_view actor, std::int64_t now);

// ---- inside the caller's write transaction ----

// Stores the record and moves its index entry and the active count with its state.
MetaStatus write_digest_revocation(WriteTransaction& txn, const DigestRevocation& record);
// Replaces every revocation (checkpoint install); keys in the "sha256:<hex>" form.
MetaStatus replace_digest_revocations(WriteTransaction& txn, const std::map<std::string, DigestRevocation>& all);
// Rebuilds an incomplete status index and corrects the active count (store open).
MetaStatus repair_digest_revocation_index(WriteTransaction& txn);

}  // namespace didiz::storage::meta
