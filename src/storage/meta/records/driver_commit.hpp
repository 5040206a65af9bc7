#pragma once
// The driver commit: the one write path of the ecosystem adapters and the
// distributed layer into their `driver_kv` rows.
//
// The caller's work runs on a DriverTransaction inside one write transaction,
// and everything that must move with its rows commits with them or not at all:
// the reference revision (raised when a row changed), the queued webhook
// events, the reclaim-guard check of the blobs the rows reference, the
// artifact placements, the journal
// entries replicas follow (the final state of every journaled key, on the last
// entry) and the policy input generations. A blob whose deletion is under way
// (a `blob_reclaim_guard` row, keyed by the bare hex digest with a signed
// deadline) cannot gain a new reference: the commit is refused.
//
// Thread-safety: commits from any thread run one after another in the store's
// single write transaction; a DriverTransaction belongs to its commit's thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/codec/describe.hpp"
#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/records/webhook_queue.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

// What a commit journals: operation record texts (the commit attaches its
// mutations and blob references to the last), or complete entries as a writer
// prepared them (a replica applying what it received).
using DriverJournal = std::variant<std::vector<std::string>, std::vector<JournalAppend>>;

class DriverTransaction {
 public:
  using Rows = std::vector<std::pair<std::string, std::string>>;

  MetaResult<std::optional<std::string>> get(std::string_view key) const;
  // Journaled write; true when the key was new.
  MetaResult<bool> put(std::string_view key, std::string_view value);
  // Write that is not journaled (cached upstream pages, staging rows).
  MetaStatus put_local(std::string_view key, std::string_view value);
  // put_local that also answers whether the key was new.
  MetaResult<bool> insert_local(std::string_view key, std::string_view value);
  // Journaled removal; true when a row was removed.
  MetaResult<bool> remove(std::string_view key);
  MetaResult<bool> remove_local(std::string_view key);
  MetaResult<Rows> scan_prefix(std::string_view prefix) const;
  // Rows under `prefix` after `cursor` (from the prefix when the cursor sorts
  // before it), at most `limit`.
  MetaResult<Rows> scan_prefix_after(std::string_view prefix, const std::optional<std::string>& cursor,
                                     std::size_t limit) const;

  // The rows reference this blob. The digest must be the bare 64 lowercase
  // hexadecimal characters: any other spelling would name no guard row and slip
  // past the reclaim check, so it is refused with MetaError::DriverPrecondition,
  // and the commit then fails even if the caller goes on. References form a set
  // ordered by digest, then size; equal pairs collapse.
  [[nodiscard]] MetaStatus reference_blob(std::string sha256, std::uint64_t size);
  void touch_policy_input(std::string key) { policy_inputs_.insert(std::move(key)); }
  void queue_webhook_event(QueuedWebhookEvent event) { webhooks_.push_back(std::move(event)); }
  // Records where the blob came from, with the commit; the digest is refused
  // like reference_blob's.
  [[nodiscard]] MetaStatus record_placement(std::string sha256, content::ArtifactPlacement placement);

  // Whether a journaled put or removal touched a key so far: writers whose
  // journal entry exists only to carry such changes append it only then.
  bool has_journaled_changes() const { return !changed_keys_.empty(); }

  // The enclosing transaction, for steps that open other tables.
  WriteTransaction& transaction() { return *txn_; }

 private:
  friend class DriverCommit;
  DriverTransaction(WriteTransaction& txn, Table table) : txn_(&txn), table_(std::move(table)) {}

  WriteTransaction* txn_;
  Table table_;
  std::set<std::string> changed_keys_;
  std::set<DriverBlobReference> blobs_;
  std::set<std::string> policy_inputs_;
  std::vector<QueuedWebhookEvent> webhooks_;
  std::vector<std::pair<std::string, content::ArtifactPlacement>> placements_;
  bool changed_ = false;
  // The first refused digest; the commit fails with it.
  std::optional<MetaError> refused_;
};

// Per input key: raised by commits that touched the input, by published catalog
// generations and by each start of the policy decision recorder.
struct PolicyInputGeneration {
  std::uint64_t repository = 0;
  std::uint64_t catalog = 0;
  std::uint64_t policy = 0;
  friend bool operator==(const PolicyInputGeneration&, const PolicyInputGeneration&) = default;
  std::string to_json() const;
  static MetaResult<PolicyInputGeneration> from_json(std::string_view bytes);
};
// Policy decisions embed the generation they were taken at, so the form is shared.
constexpr auto describe(core::codec::Tag<PolicyInputGeneration>) {
  using R = PolicyInputGeneration;
  return core::codec::record<R>("PolicyInputGeneration", core::codec::field("repository", &R::repository),
                                core::codec::field("catalog", &R::catalog), core::codec::field("policy", &R::policy));
}

// ---- steps inside a write transaction ----
MetaResult<std::uint64_t> read_reference_revision_in_txn(WriteTransaction& txn);
// Refuses a referenced blob with a guard in force, or with any guard while the
// orphan-blob scan holds the reclaim lock (`reclaim_busy`); clears expired
// guards otherwise and raises those digests' placement revisions.
MetaStatus check_blob_reclaim_guard(WriteTransaction& txn, const std::set<DriverBlobReference>& blobs,
                                    std::int64_t now, bool reclaim_busy);
// Writes a guard for the digest until `deadline` (the orphan-blob scan).
MetaStatus write_blob_reclaim_guard(WriteTransaction& txn, std::string_view sha256, std::int64_t deadline);
MetaResult<std::uint64_t> bump_artifact_placement_revision(WriteTransaction& txn, std::string_view sha256);
MetaStatus bump_policy_input_generation(WriteTransaction& txn, const std::set<std::string>& keys);
MetaStatus set_policy_input_catalog(WriteTransaction& txn, std::string_view key, std::uint64_t generation);
MetaResult<PolicyInputGeneration> read_policy_input_generation(const MetaStore& store, std::string_view key);

// The commit machinery behind commit_driver_transaction.
class DriverCommit {
 public:
  struct Options {
    bool durable = true;  // false: the commit does not wait for stable storage
  };
  // Runs `work` and commits. The work answers its journal, or false when it
  // failed (then nothing is committed and `run` answers false).
  using Work = std::function<std::optional<DriverJournal>(DriverTransaction&)>;
  static MetaResult<bool> run(const MetaStore& store, Options options, const Work& work);
};

// Runs `work` (DriverTransaction& -> std::expected<std::pair<T, DriverJournal>, E>)
// in a driver commit: its value, its own error, or the store's.
template <class T, class E, class F>
std::expected<T, std::variant<E, MetaError>> commit_driver_transaction(const MetaStore& store, F&& work,
                                                                       DriverCommit::Options options = {}) {
  std::optional<T> value;
  std::optional<E> failure;
  auto ran = DriverCommit::run(store, options, [&](DriverTransaction& txn) -> std::optional<DriverJournal> {
    std::expected<std::pair<T, DriverJournal>, E> r = work(txn);
    if (!r) {
      failure.emplace(std::move(r.error()));
      return std::nullopt;
    }
    value.emplace(std::move(r->first));
    return std::move(r->second);
  });
  if (!ran) return std::unexpected(std::variant<E, MetaError>(std::in_place_index<1>, std::move(ran.error())));
  if (!*ran) return std::unexpected(std::variant<E, MetaError>(std::in_place_index<0>, std::move(*failure)));
  return std::move(*value);
}

}  // namespace didiz::storage::meta
