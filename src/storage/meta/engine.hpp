#pragma once
// The embedded transactional key-value engine under the metadata store.
//
// One SQLite file in WAL mode holds any number of named tables; each named table
// is a `WITHOUT ROWID` table `(k BLOB PRIMARY KEY, v BLOB)`, so rows sort by the
// bytes of their keys. Keys and values are byte strings in the encodings of
// key_encoding.hpp (big-endian integers, tuples that sort element by element). A
// catalogue records each table's key and value kinds, and opening a table with
// other kinds than it was created with fails.
//
// One write transaction at a time (`BEGIN IMMEDIATE` on the single write
// connection, threads of this process queue on a mutex); read transactions run on
// pooled read-only connections, each on the snapshot of the last commit before it
// began. Across processes an exclusive `flock` on `<file>.lock` reserves the file
// for the one read-write handle; read-only handles take it shared, so an offline
// command cannot open a store while a writer has it.
//
// Files: the database path is resolved once (symbolic links followed) and every
// side file (WAL, shared memory, lock) lies beside the real file. The database
// file, its WAL and the lock file are created readable by the owner only,
// whatever the umask: the store holds password verifiers.
//
// Durability: a transaction's durability is chosen when it begins, because SQLite
// cannot change `synchronous` inside a transaction. A durable one runs with
// `synchronous=FULL`: SQLite syncs the WAL before it publishes the commit in the
// WAL index, so no reader sees a commit that a power loss could erase, and a
// failed sync fails the commit with nothing visible. A relaxed one runs with
// `synchronous=NORMAL` (never corrupting in WAL mode): it is visible at once and
// becomes durable with the next durable commit or checkpoint.
//
// Thread-safety: Database is shared between threads. A transaction, and the Table
// handles opened from it, belong to one thread at a time and must end before the
// Database is destroyed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/meta/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace didiz::storage::meta {

// Kinds of keys and values, as a table declares them when it is opened.
enum class Kind : std::uint8_t {
  Text = 1,   // UTF-8 text, ordered by its bytes
  Bytes,      // opaque bytes
  U64,        // unsigned 64-bit, ordered numerically
  I64,        // signed 64-bit, ordered numerically
  U128,       // unsigned 128-bit, ordered numerically
  U8,         // unsigned 8-bit
  Unit,       // no value
  Text3,      // (text, text, text), ordered element by element
  Text4,      // (text, text, text, text)
  U64Pair,    // two unsigned 64-bit values
  I64Text4,   // (i64, text, text, text, text): day-first usage keys
};

std::string_view kind_name(Kind kind);

struct TableDef {
  std::string_view name;
  Kind key;
  Kind value;
};

enum class Durability {
  Immediate,  // the commit returns once the change is on stable storage (default)
  None,       // the commit is visible at once but does not wait for stable storage
};

namespace detail {
class Connection;
struct TableStatements;
}
class Database;

// A named table opened in a transaction; valid until that transaction ends.
class Table {
 public:
  const TableDef& def() const { return def_; }

  // The value under `key`, or none.
  MetaResult<std::optional<std::string>> get(std::string_view key) const;
  // The value under `key` read as an unsigned 64-bit integer (tables of kind U64),
  // or none; a value of another length fails with MetaError::Storage.
  MetaResult<std::optional<std::uint64_t>> get_u64(std::string_view key) const;
  // Inserts or replaces. REQUIRES: opened in a write transaction.
  MetaStatus insert(std::string_view key, std::string_view value);
  // Removes the row; true when one was there. REQUIRES: write transaction.
  MetaResult<bool> remove(std::string_view key);

  struct Bound {
    std::string key;
    bool inclusive = true;
  };
  using RowFn = std::function<bool(std::string_view key, std::string_view value)>;
  // Visits the rows between the bounds in key order (descending when `reverse`),
  // calling fn until it returns false. A missing bound is open. The rows are those
  // of the transaction's snapshot; fn must not write to this table.
  MetaStatus range(const std::optional<Bound>& lower, const std::optional<Bound>& upper, bool reverse,
                   const RowFn& fn) const;
  // Rows whose key begins with `prefix`, ascending.
  MetaStatus scan_prefix(std::string_view prefix, const RowFn& fn) const;
  MetaResult<bool> is_empty() const;

 private:
  friend class Transaction;
  friend class WriteTransaction;
  Table(detail::Connection* conn, TableDef def, std::string sql_name);
  detail::Connection* conn_;
  detail::TableStatements* stmts_;
  TableDef def_;
  std::string sql_name_;
};

// Common part of read and write transactions.
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  virtual ~Transaction();

  bool writable() const { return writable_; }
  // Opens a table with the given kinds. In a read transaction a table that does
  // not exist gives none; in a write transaction it is created. A table created
  // with other kinds fails with MetaError::Table.
  MetaResult<std::optional<Table>> open_table(const TableDef& def);
  // Names of the tables present in this transaction's view, sorted.
  MetaResult<std::vector<std::string>> list_tables();

 protected:
  Transaction(Database* db, detail::Connection* conn, bool writable) : db_(db), conn_(conn), writable_(writable) {}
  Database* db_;
  detail::Connection* conn_;
  bool writable_;
  bool active_ = true;
  // Tables this transaction has already looked up, with the kinds they hold.
  std::unordered_map<std::string, std::pair<Kind, Kind>> seen_;
  std::unordered_set<std::string> deleted_;
  bool catalogue_changed_ = false;
  // The catalogue generation when this transaction's snapshot was taken.
  std::uint64_t snapshot_generation_ = 0;

  // Kinds of a table from the shared cache, or none when the cache does not know.
  std::optional<std::pair<Kind, Kind>> cached_kinds(const std::string& name);
  // Remembers kinds read from this transaction's snapshot, unless a catalogue
  // change committed since the snapshot could make them stale.
  void remember_kinds(const std::string& name, std::pair<Kind, Kind> kinds);

  MetaResult<std::optional<std::pair<Kind, Kind>>> lookup_catalogue(std::string_view name);
};

class ReadTransaction : public Transaction {
 public:
  ReadTransaction(ReadTransaction&&) noexcept;
  ~ReadTransaction() override;

 private:
  friend class Database;
  ReadTransaction(Database* db, std::unique_ptr<detail::Connection> conn);
  std::unique_ptr<detail::Connection> owned_;
};

class WriteTransaction : public Transaction {
 public:
  WriteTransaction(WriteTransaction&&) noexcept = default;
  // Abandons the transaction unless it was committed.
  ~WriteTransaction() override;

  // Opens (creating when absent) a table. Never gives none.
  MetaResult<Table> open_write_table(const TableDef& def);
  // Deletes a whole table; true when it existed.
  MetaResult<bool> delete_table(std::string_view name);
  // The durability chosen when the transaction began.
  Durability durability() const { return durability_; }
  // Commits; afterwards the transaction is spent. A failure abandons it.
  MetaStatus commit();
  // Abandons the transaction now.
  void abort();

 private:
  friend class Database;
  WriteTransaction(Database* db, detail::Connection* conn, std::unique_lock<std::mutex> lock, Durability d);
  std::unique_lock<std::mutex> lock_;
  Durability durability_;
  std::vector<std::pair<std::string, std::pair<Kind, Kind>>> created_;
};

class Database {
 public:
  enum class Mode {
    Create,    // read-write; create and initialise the file when absent
    Existing,  // read-write; the file must exist
    ReadOnly,  // read-only; the file must exist
  };

  // Opens the database file. Failures are MetaError::Database (is_locked() when
  // another handle or process holds the file: for a read-only open the text is
  // "metadata store is in use by another command"). A dangling symbolic link is
  // refused rather than followed into a new file.
  static MetaResult<std::shared_ptr<Database>> open(const std::filesystem::path& path, Mode mode);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool read_only() const { return mode_ == Mode::ReadOnly; }
  // The resolved path of the database file (symbolic links followed).
  const std::filesystem::path& path() const { return path_; }

  // Waits for the write transaction of other threads to end, then begins one
  // whose commit has the given durability. REQUIRES: !read_only().
  MetaResult<WriteTransaction> begin_write(Durability durability = Durability::Immediate);
  MetaResult<ReadTransaction> begin_read();

  // Copies every committed page from the WAL into the database file and empties the
  // WAL, so that a byte copy of the file alone holds the whole store.
  MetaStatus checkpoint();
  // Writes a consistent copy of the store to `target` with the online backup API.
  MetaStatus backup_to(const std::filesystem::path& target);

 private:
  friend class Transaction;
  friend class ReadTransaction;
  friend class WriteTransaction;
  Database() = default;

  std::unique_ptr<detail::Connection> take_reader(MetaError* error);
  void return_reader(std::unique_ptr<detail::Connection> conn);

  std::filesystem::path path_;
  Mode mode_ = Mode::Create;
  int lock_fd_ = -1;
  std::unique_ptr<detail::Connection> writer_;
  // The writer connection's `synchronous` setting; changed only between
  // transactions, under write_mutex_.
  Durability writer_sync_ = Durability::None;
  std::mutex write_mutex_;
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<detail::Connection>> idle_readers_;
  // Kinds of tables known to exist, so that transactions skip the catalogue
  // lookup. Exact for the committed state: commits that create or delete tables
  // update it and raise `catalogue_generation_`, and a reader adds what it read
  // only when no such commit came after its snapshot.
  std::mutex catalogue_mutex_;
  std::unordered_map<std::string, std::pair<Kind, Kind>> catalogue_cache_;
  std::uint64_t catalogue_generation_ = 0;
};

}  // namespace didiz::storage::meta
