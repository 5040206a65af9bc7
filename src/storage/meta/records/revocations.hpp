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
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

struct DigestRevocationPutOutcome {
  enum class Kind { Created, Unchanged, Reactivated, AlreadyRevoked };
  Kind kind = Kind::Created;
  DigestRevocation record;  // as it now stands (the stored one when refused)
};

struct DigestRevocationLiftOutcome {
  enum class Kind { Lifted, AlreadyLifted, NotFound };
  Kind kind = Kind::NotFound;
  std::optional<DigestRevocation> record;
};

MetaResult<std::optional<DigestRevocation>> read_digest_revocation(const MetaStore& store, std::string_view sha256);
MetaResult<DigestRevocationListOutcome> list_digest_revocations(const MetaStore& store,
                                                               const DigestRevocationQuery& query);
MetaResult<bool> has_active_digest_revocations(const MetaStore& store);
// Validates digest and reason, then creates, re-activates or leaves the record;
// stored changes are journaled for replicas.
MetaResult<DigestRevocationPutOutcome> put_digest_revocation(const MetaStore& store, std::string_view sha256,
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
