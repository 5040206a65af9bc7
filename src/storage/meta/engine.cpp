#include "storage/meta/engine.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/async/io_thread.hpp"
#include "core/try.hpp"
#include "storage/meta/key_encoding.hpp"

namespace didiz::storage::meta {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text: return "text";
    case Kind::Bytes: return "bytes";
    case Kind::U64: return "u64";
    case Kind::I64: return "i64";
    case Kind::U128: return "u128";
    case Kind::U8: return "u8";
    case Kind::Unit: return "unit";
    case Kind::Text3: return "(text, text, text)";
    case Kind::Text4: return "(text, text, text, text)";
    case Kind::U64Pair: return "(u64, u64)";
    case Kind::I64Text4: return "(i64, text, text, text, text)";
  }
  return "unknown";
}

namespace detail {

constexpr std::string_view kCatalogue = "didiz_catalogue";
// Large enough that the whole store of a typical node is read through the page
// mapping rather than copied into SQLite's cache.
constexpr std::int64_t kMmapSize = 1LL << 30;

// The prepared statements of one table, prepared on first use.
struct TableStatements {
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* remove = nullptr;
  std::array<sqlite3_stmt*, 18> range{};  // by bound shapes and direction
};

// One SQLite connection with its prepared statements.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }
  std::string errmsg() const { return sqlite3_errmsg(db_); }

  // A cached prepared statement, or null with the error text in *err.
  sqlite3_stmt* prepare(const std::string& sql, std::string* err) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) {
      *err = errmsg();
      sqlite3_finalize(stmt);
      return nullptr;
    }
    stmts_.emplace(sql, stmt);
    return stmt;
  }

  // Runs a statement without results.
  bool exec(const char* sql, std::string* err) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
      *err = msg ? msg : errmsg();
      sqlite3_free(msg);
      return false;
    }
    return true;
  }

  // Runs a transaction-control statement (a string literal), prepared once:
  // parsing "BEGIN" anew for every read would cost as much as the read.
  bool control(const char* sql, std::string* err) {
    sqlite3_stmt*& s = control_[sql];
    if (s == nullptr && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      *err = errmsg();
      sqlite3_finalize(s);
      s = nullptr;
      return false;
    }
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      *err = errmsg();
      return false;
    }
    return true;
  }

  // The entry lives as long as the connection, so Table handles may keep a pointer.
  TableStatements* table_statements(const std::string& sql_name) { return &tables_[sql_name]; }

  // A statement in `slot`, prepared from `sql` when the slot is empty.
  sqlite3_stmt* ensure(sqlite3_stmt*& slot, const std::string& sql, std::string* err) {
    if (slot) return slot;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &slot,
                           nullptr) != SQLITE_OK) {
      *err = errmsg();
      sqlite3_finalize(slot);
      slot = nullptr;
    }
    return slot;
  }

  // Forgets the statements of a table that is being dropped; SQLite refuses to
  // drop a table while statements on it are pending.
  void forget_statements(const std::string& sql_name) {
    auto it = tables_.find(sql_name);
    if (it == tables_.end()) return;
    TableStatements& t = it->second;
    for (sqlite3_stmt** slot : {&t.get, &t.insert, &t.remove}) {
      sqlite3_finalize(*slot);
      *slot = nullptr;
    }
    for (auto& r : t.range) {
      sqlite3_finalize(r);
      r = nullptr;
    }
  }

  ~Connection();

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  std::unordered_map<const char*, sqlite3_stmt*> control_;
  std::unordered_map<std::string, TableStatements> tables_;
};

Connection::~Connection() {
  for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
  for (auto& [sql, stmt] : control_) sqlite3_finalize(stmt);
  for (auto& [name, t] : tables_) forget_statements(name);
  sqlite3_close_v2(db_);
}

// Resets a statement when the operation that used it ends.
class StmtUse {
 public:
  explicit StmtUse(sqlite3_stmt* s) : s_(s) {}
  ~StmtUse() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  StmtUse(const StmtUse&) = delete;
  StmtUse& operator=(const StmtUse&) = delete;

 private:
  sqlite3_stmt* s_;
};

}  // namespace detail

using detail::Connection;
using detail::StmtUse;

namespace {

std::string sql_table_name(std::string_view name) {
  std::string out = "\"kv_";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

void bind_blob(sqlite3_stmt* s, int idx, std::string_view bytes) {
  // A zero-length blob must still bind as a blob, not as NULL.
  static const char kEmpty = 0;
  sqlite3_bind_blob64(s, idx, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_STATIC);
}

std::string_view column_bytes(sqlite3_stmt* s, int col) {
  const void* p = sqlite3_column_blob(s, col);
  int n = sqlite3_column_bytes(s, col);
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

bool is_missing_table(std::string_view err) { return err.find("no such table") != std::string_view::npos; }

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// Opens one SQLite connection with the store's settings.
MetaResult<std::unique_ptr<Connection>> open_connection(const std::filesystem::path& path, bool writable,
                                                        bool create) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  flags |= writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  auto conn = std::make_unique<Connection>(raw);
  if (rc != SQLITE_OK) return std::unexpected(MetaError::database(conn->errmsg()));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  std::string err;
  // Touching the schema makes SQLite read the file header now, so a file that is
  // not a database fails here rather than in the first transaction.
  if (!conn->exec("SELECT count(*) FROM sqlite_schema", &err)) {
    return std::unexpected(MetaError::database(err));
  }
  if (writable) {
    // NORMAL until the first durable transaction raises it (Database::begin_write).
    if (!conn->exec("PRAGMA journal_mode=WAL", &err) || !conn->exec("PRAGMA synchronous=NORMAL", &err)) {
      return std::unexpected(MetaError::database(err));
    }
  } else if (!conn->exec("PRAGMA query_only=1", &err)) {
    return std::unexpected(MetaError::database(err));
  }
  std::string mmap = fmt::format("PRAGMA mmap_size={}", detail::kMmapSize);
  if (!conn->exec(mmap.c_str(), &err)) return std::unexpected(MetaError::database(err));
  return conn;
}

// The file the database path names, symbolic links followed, so that SQLite's
// side files and the lock file all lie beside the file itself. A path that does
// not exist yet resolves through its directory; a dangling link is refused, since
// following it would create a file wherever it points.
MetaResult<std::filesystem::path> resolve_database_path(const std::filesystem::path& path, bool may_create) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e != ENOENT) return std::unexpected(MetaError::database(os_error("cannot open database file", path, e)));
    if (::lstat(path.c_str(), &st) == 0) {
      return std::unexpected(MetaError::database(
          fmt::format("cannot open database file {}: it is a symbolic link to a missing file", path.string())));
    }
    if (!may_create) return std::unexpected(MetaError::database(os_error("cannot open database file", path, e)));
    std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    char* real_dir = ::realpath(dir.c_str(), nullptr);
    if (real_dir == nullptr) {
      return std::unexpected(MetaError::database(os_error("cannot open database directory", dir, errno)));
    }
    std::filesystem::path resolved = std::filesystem::path(real_dir) / path.filename();
    std::free(real_dir);
    return resolved;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::unexpected(MetaError::database(os_error("cannot open database file", path, errno)));
  std::filesystem::path resolved(real);
  std::free(real);
  return resolved;
}

// Creates the (empty) database file readable by its owner only; SQLite gives its
// WAL and shared-memory files the mode of the database file. An existing file is
// left as it is.
MetaStatus create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(MetaError::database(os_error("cannot create database file", path, errno)));
  }
  // The umask may have taken bits away but never adds any; set the mode exactly.
  const bool ok = ::fchmod(fd, 0600) == 0;
  const int e = errno;
  ::close(fd);
  if (!ok) return std::unexpected(MetaError::database(os_error("cannot set the mode of", path, e)));
  // The new name must itself survive a power loss, or durable commits could be
  // left in a WAL beside a database file that is gone (SQLite syncs the
  // directory for the WAL it creates, not for the main file).
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(MetaError::database(os_error("cannot open the directory of", path, errno)));
  const bool synced = ::fsync(dir) == 0;
  const int se = errno;
  ::close(dir);
  if (!synced) return std::unexpected(MetaError::database(os_error("cannot sync the directory of", path, se)));
  return {};
}

}  // namespace

// ---- Table ----

Table::Table(detail::Connection* conn, TableDef def, std::string sql_name)
    : conn_(conn), stmts_(conn->table_statements(sql_name)), def_(def), sql_name_(std::move(sql_name)) {}

MetaResult<std::optional<std::string>> Table::get(std::string_view key) const {
  std::string err;
  sqlite3_stmt* s = conn_->ensure(stmts_->get, "SELECT v FROM " + sql_name_ + " WHERE k=?1", &err);
  if (!s) {
    if (is_missing_table(err)) return std::nullopt;
    return std::unexpected(MetaError::storage(err));
  }
  StmtUse use(s);
  bind_blob(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return std::string(column_bytes(s, 0));
  if (rc == SQLITE_DONE) return std::nullopt;
  return std::unexpected(MetaError::storage(conn_->errmsg()));
}

MetaResult<std::optional<std::uint64_t>> Table::get_u64(std::string_view key) const {
  auto v = DIDIZ_TRY(get(key));
  if (!v) return std::nullopt;
  auto n = decode_u64(*v);
  if (!n) {
    return std::unexpected(MetaError::storage(
        fmt::format("stored value of {} row {} is not an unsigned 64-bit integer", def_.name, key)));
  }
  return *n;
}

MetaStatus Table::insert(std::string_view key, std::string_view value) {
  std::string err;
  sqlite3_stmt* s = conn_->ensure(stmts_->insert, "INSERT OR REPLACE INTO " + sql_name_ + "(k,v) VALUES(?1,?2)", &err);
  if (!s) return std::unexpected(MetaError::storage(err));
  StmtUse use(s);
  bind_blob(s, 1, key);
  bind_blob(s, 2, value);
  if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(MetaError::storage(conn_->errmsg()));
  return {};
}

MetaResult<bool> Table::remove(std::string_view key) {
  std::string err;
  sqlite3_stmt* s = conn_->ensure(stmts_->remove, "DELETE FROM " + sql_name_ + " WHERE k=?1", &err);
  if (!s) return std::unexpected(MetaError::storage(err));
  StmtUse use(s);
  bind_blob(s, 1, key);
  if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(MetaError::storage(conn_->errmsg()));
  return sqlite3_changes(conn_->raw()) > 0;
}

MetaStatus Table::range(const std::optional<Bound>& lower, const std::optional<Bound>& upper, bool reverse,
                        const RowFn& fn) const {
  auto shape = [](const std::optional<Bound>& b) { return !b ? 0 : b->inclusive ? 1 : 2; };
  std::size_t slot = static_cast<std::size_t>(shape(lower) * 6 + shape(upper) * 2 + (reverse ? 1 : 0));
  std::string err;
  sqlite3_stmt* s = stmts_->range[slot];
  if (s == nullptr) {
    std::string sql = "SELECT k,v FROM " + sql_name_;
    int n = 0;
    if (lower) sql += fmt::format(" WHERE k{}?{}", lower->inclusive ? ">=" : ">", ++n);
    if (upper) sql += fmt::format("{}k{}?{}", lower ? " AND " : " WHERE ", upper->inclusive ? "<=" : "<", ++n);
    sql += reverse ? " ORDER BY k DESC" : " ORDER BY k";
    s = conn_->ensure(stmts_->range[slot], sql, &err);
  }
  if (!s) {
    if (is_missing_table(err)) return {};
    return std::unexpected(MetaError::storage(err));
  }
  StmtUse use(s);
  int idx = 0;
  if (lower) bind_blob(s, ++idx, lower->key);
  if (upper) bind_blob(s, ++idx, upper->key);
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(MetaError::storage(conn_->errmsg()));
    if (!fn(column_bytes(s, 0), column_bytes(s, 1))) return {};
  }
}

MetaStatus Table::scan_prefix(std::string_view prefix, const RowFn& fn) const {
  return range(Bound{std::string(prefix), true}, std::nullopt, false,
               [&](std::string_view k, std::string_view v) {
                 if (!k.starts_with(prefix)) return false;
                 return fn(k, v);
               });
}

MetaResult<bool> Table::is_empty() const {
  bool empty = true;
  DIDIZ_TRY_VOID(range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view) {
    empty = false;
    return false;
  }));
  return empty;
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& o) noexcept
    : db_(o.db_),
      conn_(o.conn_),
      writable_(o.writable_),
      active_(o.active_),
      seen_(std::move(o.seen_)),
      deleted_(std::move(o.deleted_)),
      catalogue_changed_(o.catalogue_changed_),
      snapshot_generation_(o.snapshot_generation_) {
  o.active_ = false;
}

Transaction::~Transaction() = default;

MetaResult<std::optional<std::pair<Kind, Kind>>> Transaction::lookup_catalogue(std::string_view name) {
  std::string err;
  sqlite3_stmt* s =
      conn_->prepare(fmt::format("SELECT key_kind, value_kind FROM {} WHERE name=?1", detail::kCatalogue), &err);
  if (!s) {
    // A file that has never been opened for writing has no catalogue: no tables.
    if (is_missing_table(err)) return std::nullopt;
    return std::unexpected(MetaError::table(err));
  }
  StmtUse use(s);
  sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(MetaError::table(conn_->errmsg()));
  return std::pair{static_cast<Kind>(sqlite3_column_int(s, 0)), static_cast<Kind>(sqlite3_column_int(s, 1))};
}

std::optional<std::pair<Kind, Kind>> Transaction::cached_kinds(const std::string& name) {
  std::lock_guard lock(db_->catalogue_mutex_);
  auto it = db_->catalogue_cache_.find(name);
  if (it == db_->catalogue_cache_.end()) return std::nullopt;
  return it->second;
}

void Transaction::remember_kinds(const std::string& name, std::pair<Kind, Kind> kinds) {
  std::lock_guard lock(db_->catalogue_mutex_);
  if (db_->catalogue_generation_ == snapshot_generation_) db_->catalogue_cache_[name] = kinds;
}

namespace {
MetaError kind_mismatch(const TableDef& def, std::pair<Kind, Kind> stored) {
  return MetaError::table(fmt::format("table {} has key kind {} and value kind {}, not the requested {} and {}",
                                      def.name, kind_name(stored.first), kind_name(stored.second),
                                      kind_name(def.key), kind_name(def.value)));
}
}  // namespace

MetaResult<std::optional<Table>> Transaction::open_table(const TableDef& def) {
  if (writable_) {
    auto t = DIDIZ_TRY(static_cast<WriteTransaction*>(this)->open_write_table(def));
    return std::optional<Table>(std::move(t));
  }
  std::string name(def.name);
  std::optional<std::pair<Kind, Kind>> kinds;
  if (auto it = seen_.find(name); it != seen_.end()) {
    kinds = it->second;
  } else {
    kinds = cached_kinds(name);
    if (!kinds) {
      auto found = DIDIZ_TRY(lookup_catalogue(name));
      if (!found) return std::nullopt;
      kinds = *found;
      remember_kinds(name, *kinds);
    }
    seen_[name] = *kinds;
  }
  if (kinds->first != def.key || kinds->second != def.value) return std::unexpected(kind_mismatch(def, *kinds));
  return Table(conn_, def, sql_table_name(def.name));
}

MetaResult<std::vector<std::string>> Transaction::list_tables() {
  std::string err;
  sqlite3_stmt* s = conn_->prepare(fmt::format("SELECT name FROM {} ORDER BY name", detail::kCatalogue), &err);
  if (!s) {
    if (is_missing_table(err)) return std::vector<std::string>{};
    return std::unexpected(MetaError::table(err));
  }
  StmtUse use(s);
  std::vector<std::string> out;
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(MetaError::table(conn_->errmsg()));
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  }
  return out;
}

// ---- ReadTransaction ----

ReadTransaction::ReadTransaction(Database* db, std::unique_ptr<Connection> conn)
    : Transaction(db, conn.get(), false), owned_(std::move(conn)) {}

ReadTransaction::ReadTransaction(ReadTransaction&&) noexcept = default;

ReadTransaction::~ReadTransaction() {
  if (!owned_) return;
  std::string err;
  owned_->control("COMMIT", &err);
  if (active_) db_->return_reader(std::move(owned_));
}

// ---- WriteTransaction ----

WriteTransaction::WriteTransaction(Database* db, Connection* conn, std::unique_lock<std::mutex> lock,
                                   Durability durability)
    : Transaction(db, conn, true), lock_(std::move(lock)), durability_(durability) {}

WriteTransaction::~WriteTransaction() {
  if (active_) abort();
}

void WriteTransaction::abort() {
  if (!active_) return;
  std::string err;
  conn_->control("ROLLBACK", &err);
  active_ = false;
  if (lock_.owns_lock()) lock_.unlock();
}

MetaResult<Table> WriteTransaction::open_write_table(const TableDef& def) {
  std::string name(def.name);
  std::optional<std::pair<Kind, Kind>> kinds;
  if (auto it = seen_.find(name); it != seen_.end()) {
    kinds = it->second;
  } else if (!deleted_.contains(name)) {
    // Every commit has updated the cache before releasing the write lock, so it
    // holds the committed state this transaction started from.
    kinds = cached_kinds(name);
    if (!kinds) {
      auto found = DIDIZ_TRY(lookup_catalogue(name));
      kinds = found;
      if (kinds) remember_kinds(name, *kinds);
    }
  }
  if (!kinds) {
    std::string err;
    std::string sql = fmt::format(
        "CREATE TABLE IF NOT EXISTS {}(k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL) WITHOUT ROWID",
        sql_table_name(def.name));
    if (!conn_->exec(sql.c_str(), &err)) return std::unexpected(MetaError::table(err));
    sqlite3_stmt* s = conn_->prepare(
        fmt::format("INSERT OR REPLACE INTO {}(name,key_kind,value_kind) VALUES(?1,?2,?3)", detail::kCatalogue),
        &err);
    if (!s) return std::unexpected(MetaError::table(err));
    StmtUse use(s);
    sqlite3_bind_text(s, 1, def.name.data(), static_cast<int>(def.name.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 2, static_cast<int>(def.key));
    sqlite3_bind_int(s, 3, static_cast<int>(def.value));
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(MetaError::table(conn_->errmsg()));
    kinds = std::pair{def.key, def.value};
    created_.emplace_back(name, *kinds);
    deleted_.erase(name);
    catalogue_changed_ = true;
  }
  seen_[name] = *kinds;
  if (kinds->first != def.key || kinds->second != def.value) return std::unexpected(kind_mismatch(def, *kinds));
  return Table(conn_, def, sql_table_name(def.name));
}

MetaResult<bool> WriteTransaction::delete_table(std::string_view name) {
  std::string key(name);
  bool exists = seen_.contains(key);
  if (!exists && !deleted_.contains(key)) {
    auto found = DIDIZ_TRY(lookup_catalogue(name));
    exists = found.has_value();
  }
  if (!exists) return false;
  std::string sql_name = sql_table_name(name);
  conn_->forget_statements(sql_name);
  std::string err;
  std::string sql = "DROP TABLE IF EXISTS " + sql_name;
  if (!conn_->exec(sql.c_str(), &err)) return std::unexpected(MetaError::table(err));
  sqlite3_stmt* s = conn_->prepare(fmt::format("DELETE FROM {} WHERE name=?1", detail::kCatalogue), &err);
  if (!s) return std::unexpected(MetaError::table(err));
  StmtUse use(s);
  sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(MetaError::table(conn_->errmsg()));
  seen_.erase(std::string(name));
  deleted_.insert(std::string(name));
  std::erase_if(created_, [&](const auto& c) { return c.first == name; });
  catalogue_changed_ = true;
  return true;
}

MetaStatus WriteTransaction::commit() {
  if (!active_) return std::unexpected(MetaError::commit("the transaction has already ended"));
  std::string err;
  // Under synchronous=FULL this returns only after the WAL is synced, and SQLite
  // publishes the commit to readers after that sync; when the sync fails, SQLite
  // rolls the transaction back and nothing of it becomes visible.
  if (!conn_->control("COMMIT", &err)) {
    abort();
    return std::unexpected(MetaError::commit(err));
  }
  active_ = false;
  if (catalogue_changed_) {
    std::lock_guard lock(db_->catalogue_mutex_);
    ++db_->catalogue_generation_;
    for (const auto& name : deleted_) db_->catalogue_cache_.erase(name);
    for (const auto& [name, kinds] : created_) db_->catalogue_cache_[name] = kinds;
  }
  if (lock_.owns_lock()) lock_.unlock();
  return {};
}

// ---- Database ----

MetaResult<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path, Mode mode) {
  std::shared_ptr<Database> db(new Database());
  // Resolved before the lock file is made, so that a failed open creates nothing.
  db->path_ = DIDIZ_TRY(resolve_database_path(path, mode == Mode::Create));
  db->mode_ = mode;
  std::filesystem::path lock_path = db->path_;
  lock_path += ".lock";
  // Never through a link: a planted `didiz.db.lock` link must not make the store
  // create or truncate a file elsewhere.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && mode == Mode::ReadOnly && errno != ELOOP) {
    fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0 && (mode != Mode::ReadOnly || errno == ELOOP)) {
    return std::unexpected(MetaError::database(os_error("cannot open lock file", lock_path, errno)));
  }
  db->lock_fd_ = fd;
  if (fd >= 0 && mode != Mode::ReadOnly) {
    // Exactly owner-only whatever the umask; a lock file left by an older
    // version with a wider mode is narrowed too.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
      return std::unexpected(MetaError::database(os_error("cannot set the mode of", lock_path, errno)));
    }
  }
  if (fd >= 0) {
    int op = (mode == Mode::ReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (::flock(fd, op) != 0) {
      int e = errno;
      if (e == EWOULDBLOCK) {
        // A read-only open is refused only while a writing command holds the store.
        if (mode == Mode::ReadOnly) {
          return std::unexpected(MetaError::locked("metadata store is in use by another command"));
        }
        return std::unexpected(MetaError::locked(fmt::format(
            "database {} is already open for writing by another handle or process", db->path_.string())));
      }
      return std::unexpected(MetaError::database(os_error("cannot lock", lock_path, e)));
    }
  }
  if (mode == Mode::Create) DIDIZ_TRY_VOID(create_private_file(db->path_));
  if (mode == Mode::ReadOnly) {
    MetaError err = MetaError::database("");
    auto reader = db->take_reader(&err);
    if (!reader) return std::unexpected(err);
    db->return_reader(std::move(reader));
    return db;
  }
  db->writer_ = DIDIZ_TRY(open_connection(db->path_, true, false));
  std::string err;
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(name TEXT PRIMARY KEY NOT NULL, key_kind INTEGER NOT NULL, "
      "value_kind INTEGER NOT NULL) WITHOUT ROWID",
      detail::kCatalogue);
  if (!db->writer_->exec(sql.c_str(), &err)) return std::unexpected(MetaError::database(err));
  return db;
}

Database::~Database() {
  idle_readers_.clear();
  writer_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<Connection> Database::take_reader(MetaError* error) {
  {
    std::lock_guard lock(readers_mutex_);
    if (!idle_readers_.empty()) {
      auto conn = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return conn;
    }
  }
  auto conn = open_connection(path_, false, false);
  if (!conn) {
    *error = conn.error();
    return nullptr;
  }
  return std::move(*conn);
}

void Database::return_reader(std::unique_ptr<Connection> conn) {
  constexpr std::size_t kMaxIdleReaders = 16;
  std::lock_guard lock(readers_mutex_);
  if (idle_readers_.size() < kMaxIdleReaders) idle_readers_.push_back(std::move(conn));
}

MetaResult<WriteTransaction> Database::begin_write(Durability durability) {
  core::async::forbid_on_io_thread("a metadata write transaction");
  if (read_only()) return std::unexpected(MetaError::read_only());
  std::unique_lock lock(write_mutex_);
  std::string err;
  if (durability != writer_sync_) {
    // Outside any transaction: SQLite refuses to change the setting inside one.
    const char* sql = durability == Durability::Immediate ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    if (!writer_->control(sql, &err)) return std::unexpected(MetaError::transaction(err));
    writer_sync_ = durability;
  }
  if (!writer_->control("BEGIN IMMEDIATE", &err)) return std::unexpected(MetaError::transaction(err));
  WriteTransaction txn(this, writer_.get(), std::move(lock), durability);
  std::lock_guard catalogue(catalogue_mutex_);
  txn.snapshot_generation_ = catalogue_generation_;
  return txn;
}

MetaResult<ReadTransaction> Database::begin_read() {
  MetaError error = MetaError::transaction("");
  auto conn = take_reader(&error);
  if (!conn) return std::unexpected(MetaError::transaction(error.text()));
  std::uint64_t generation = 0;
  {
    // Read before the snapshot is pinned: every commit counted in it is then in
    // the snapshot too.
    std::lock_guard lock(catalogue_mutex_);
    generation = catalogue_generation_;
  }
  std::string err;
  // BEGIN alone is lazy; the first read pins the snapshot, and it must be the
  // state at the start of the transaction, not at its first table access.
  if (!conn->control("BEGIN", &err) || !conn->control("SELECT 1 FROM sqlite_schema LIMIT 1", &err)) {
    conn->control("ROLLBACK", &err);
    return std::unexpected(MetaError::transaction(err));
  }
  ReadTransaction txn(this, std::move(conn));
  txn.snapshot_generation_ = generation;
  return txn;
}

MetaStatus Database::checkpoint() {
  if (read_only()) return std::unexpected(MetaError::read_only());
  std::lock_guard lock(write_mutex_);
  int log = 0, done = 0;
  int rc = sqlite3_wal_checkpoint_v2(writer_->raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done);
  if (rc != SQLITE_OK) return std::unexpected(MetaError::commit(writer_->errmsg()));
  return {};
}

MetaStatus Database::backup_to(const std::filesystem::path& target) {
  MetaError error = MetaError::transaction("");
  auto src = take_reader(&error);
  if (!src) return std::unexpected(error);
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<Connection> dst_conn = std::make_unique<Connection>(dst);
  if (rc != SQLITE_OK) return std::unexpected(MetaError::database(dst_conn->errmsg()));
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src->raw(), "main");
  if (!b) return std::unexpected(MetaError::database(dst_conn->errmsg()));
  rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  return_reader(std::move(src));
  if (rc != SQLITE_DONE) return std::unexpected(MetaError::database(dst_conn->errmsg()));
  return {};
}

}  // namespace didiz::storage::meta
