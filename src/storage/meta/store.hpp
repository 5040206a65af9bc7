#pragma once
// MetaStore: the handle of the metadata database.
//
// One database file in the data directory holds every stored record of the system
// in named tables (tables.hpp). A handle is opened read-write (serving nodes and
// writing operator commands) or read-only (offline backup and schema check); every
// write on a read-only handle fails with MetaError::Transaction, shown as
// "I/O error: metadata store is read-only", before any transaction begins.
//
// Every operation is blocking and runs in exactly one transaction of its own;
// asynchronous callers run them on the blocking pool. Writes of all threads run one
// after another in the engine's single write transaction, so counters read and
// raised inside one (journal serial, reference revision, frontiers) never race.
// Reads run beside writes on the snapshot of the last commit before they began.
//
// Thread-safety: a MetaStore is a cheap copyable handle; copies share the database,
// clock and blob reclaim lock, and the database closes when the last copy goes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/records.hpp"

namespace didiz::storage::meta {

// The metadata database's file name inside a data directory.
inline constexpr std::string_view kMetadataFileName = "didiz.db";
// The most journal serials one retention pass removes.
inline constexpr std::size_t kJournalRetentionBatch = 256;

// Rows to write to the ecosystem table in one relaxed transaction.
struct DriverBatch {
  std::vector<std::pair<std::string, std::string>> puts;  // key, value bytes
  std::vector<std::string> deletes;
};

// One journal entry handed to the append: the operation record exactly as stored,
// and the row changes and blob references a replica needs to reproduce it.
struct JournalAppend {
  std::string record;
  std::vector<DriverMutation> mutations;
  std::vector<DriverBlobReference> blobs;
};

struct JournalPageEntry {
  std::uint64_t serial = 0;
  std::string record;
  std::vector<DriverMutation> mutations;
  std::vector<DriverBlobReference> blobs;
};

struct JournalPage {
  std::uint64_t current_serial = 0;  // from the same snapshot as the entries
  std::vector<JournalPageEntry> entries;
};

// An in-memory image of the replicated state that journal replay brings forward.
struct ReplayImage {
  std::map<std::string, std::string> rows;                  // ecosystem rows
  std::map<std::string, DigestRevocation> revocations;      // by "sha256:<hex>"
  std::set<DriverBlobReference> blobs;                      // by digest, then size
};

// The logical content of a checkpoint: the same three collections replay brings
// forward (rows by key, revocations by "sha256:<hex>", blobs by digest then size).
using CheckpointContents = ReplayImage;

class MetaStore {
  struct Shared;

 public:
  enum class Mode { ReadWrite, ReadOnly };
  // Whole Unix seconds; 0 for any time before 1970.
  using Clock = std::function<std::int64_t()>;

  // Opens the file read-write, creating and initialising it when absent, and runs
  // the table pass: the 41 base tables, the first retention floor and the
  // user-name schema step, all in one write transaction.
  static MetaResult<MetaStore> open(const std::filesystem::path& path);
  // Opens an existing file read-write; no table pass. A missing file fails and is
  // not created.
  static MetaResult<MetaStore> open_existing(const std::filesystem::path& path);
  // Opens an existing file read-only. A file another process holds for writing
  // fails with an error whose is_locked() is true.
  static MetaResult<MetaStore> open_read_only(const std::filesystem::path& path);

  Mode mode() const;
  bool read_only() const { return mode() == Mode::ReadOnly; }
  const std::filesystem::path& path() const;
  std::int64_t now() const;
  // Replaces the clock of this store and all its copies (tests).
  void set_clock(Clock clock) const;
  // One per opened store: the orphaned-blob scan holds it, commits only try it.
  std::mutex& blob_reclaim_lock() const;
  // Called (on the writing thread) after an operation that replaces digest
  // revocations wholesale outside the serving state's revocation writers
  // (checkpoint installs), whether or not it committed, so caches of "any
  // revocation active" above this layer start over. One hook per store and
  // its copies; a later call replaces it. The hook must not block.
  void set_revocations_replaced_hook(std::function<void()> hook) const;
  // "MetaStore { db: ReadWrite, .. }"
  std::string debug_string() const;

  // A reference that does not keep the database open: for services (usage
  // analytics) that may still run while the process shuts the store down.
  class Weak {
   public:
    // The store while some handle still holds it open, else none.
    std::optional<MetaStore> lock() const;

   private:
    friend class MetaStore;
    explicit Weak(std::weak_ptr<Shared> s) : s_(std::move(s)) {}
    std::weak_ptr<Shared> s_;
  };
  Weak downgrade() const;

  // A write transaction whose commit has the given durability; the read-only
  // refusal on a read-only handle.
  MetaResult<WriteTransaction> begin_write(Durability durability = Durability::Immediate) const;
  MetaResult<ReadTransaction> begin_read() const;

  // ---- ecosystem rows ----
  MetaResult<std::optional<std::string>> read_driver_record(std::string_view key) const;
  // Durable; raises the reference revision.
  MetaStatus put_driver_record(std::string_view key, std::string_view value) const;
  // Durable; raises the reference revision only when a row was removed.
  MetaResult<bool> delete_driver_record(std::string_view key) const;
  // Keys beginning with `prefix`, ascending, at most `limit`.
  MetaResult<std::vector<std::string>> scan_driver_records(std::string_view prefix, std::size_t limit) const;
  // Puts, then deletes, in one relaxed transaction; raises the revision once when
  // the batch is not empty. All or nothing.
  MetaStatus apply_driver_batch(const DriverBatch& batch) const;
  MetaResult<std::uint64_t> read_reference_revision() const;

  // ---- single-writer claim ----
  std::expected<void, WriterClaimError> claim_writer(std::string_view identity) const;
  MetaResult<std::optional<std::string>> read_writer_identity() const;
  // Replaces the stored identity `expected` with `replacement`; refuses when the
  // store holds no identity or another one.
  std::expected<void, WriterClaimError> replace_writer(std::string_view expected,
                                                       std::string_view replacement) const;

  // ---- derived view frontiers ----
  // Raises the view's frontier to `serial` unless it is already higher; returns
  // the frontier after the call.
  MetaResult<std::uint64_t> advance_derived_view_frontier(std::string_view view, std::uint64_t serial) const;
  // The "blob" frontier, or none.
  MetaResult<std::optional<std::uint64_t>> read_derived_view_frontier() const;

  // ---- journal ----
  MetaResult<std::uint64_t> current_serial() const;
  MetaResult<std::uint64_t> read_retention_floor() const;
  // Entries with serial > after, ascending, at most `limit`, with the current serial.
  MetaResult<JournalPage> read_change_page(std::uint64_t after, std::size_t limit) const;
  // Removes up to kJournalRetentionBatch entries below the retention floor, oldest
  // first; returns how many.
  MetaResult<std::size_t> prune_journal_below_floor() const;

  // ---- checkpoints ----
  // Replaces this replica's replicated state with a verified checkpoint in one
  // write transaction: ecosystem rows (plus `replication_state` under
  // "replication\0state"), every digest revocation with its index and count, the
  // published checkpoint tables and manifest, and an empty journal whose next
  // serial is the manifest's serial + 1. All or nothing.
  MetaStatus install_checkpoint(const CheckpointContents& contents, const CheckpointManifest& manifest,
                                std::string_view replication_state) const;

  // ---- files ----
  // Moves the write-ahead log into the database file, so that a byte copy of the
  // file alone is the whole store.
  MetaStatus checkpoint_wal() const;
  MetaStatus backup_to(const std::filesystem::path& target) const;

 private:
  explicit MetaStore(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  static MetaResult<MetaStore> make(const std::filesystem::path& path, Database::Mode mode);
  MetaStatus table_pass() const;
  MetaStatus install_checkpoint_txn(const CheckpointContents& contents, const CheckpointManifest& manifest,
                                    std::string_view replication_state) const;
  void notify_revocations_replaced() const;
  std::shared_ptr<Shared> s_;
};

// ---- operations inside a caller's write transaction ----

// Appends the entries under the next serials; none for an empty list, otherwise
// the serial of the last entry. Commits nothing. A serial past the largest 64-bit
// value is refused rather than wrapped.
MetaResult<std::optional<std::uint64_t>> append_journal_entry(WriteTransaction& txn,
                                                              const std::vector<JournalAppend>& entries);
// Journals a digest revocation's new state as a "server-op" entry.
MetaStatus append_server_mutation_to_journal(WriteTransaction& txn, const DigestRevocation& record);
// Raises the ecosystem rows' reference revision by one.
MetaStatus bump_reference_revision(WriteTransaction& txn);

// Applies the journal entries with after < serial <= through to `image`, in
// serial order, from one read snapshot. On failure the image is partly updated
// and the caller discards it.
MetaStatus replay_journal(const MetaStore& store, ReplayImage& image, std::uint64_t after, std::uint64_t through);

// Adds one, staying at the largest value instead of wrapping.
constexpr std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

}  // namespace didiz::storage::meta
