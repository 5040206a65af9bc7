#include "storage/meta/schema.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/try.hpp"
#include "storage/meta/user_name_schema.hpp"

namespace didiz::storage::meta {

namespace {

core::Error io_error(int err) { return core::Error(std::strerror(err), "io"); }

std::unexpected<core::Error> in_context(const core::Error& cause, std::string phrase) {
  return std::unexpected(cause.context(std::move(phrase)));
}

MetaResult<bool> user_names_need_upgrade(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  return user_name_schema_needs_upgrade(txn);
}

void remove_store_files(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
    std::filesystem::path p = path;
    p += suffix;
    std::filesystem::remove(p, ec);
  }
}

// Copies the database at `source` into the empty file `target` through SQLite's
// backup API. The source is opened read-only, so it is never written; commits
// still in its WAL are part of the copy, which a copy of the main file alone
// would lose.
core::Status backup_database_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto sqlite_error = [](sqlite3* db) { return core::Error(db ? sqlite3_errmsg(db) : "out of memory", "meta.database"); };
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  struct Close {
    sqlite3*& a;
    sqlite3*& b;
    ~Close() {
      sqlite3_close_v2(a);
      sqlite3_close_v2(b);
    }
  } close{src, dst};
  if (sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error(src));
  }
  if (sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error(dst));
  }
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  if (backup == nullptr) return std::unexpected(sqlite_error(dst));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(core::Error(sqlite3_errstr(rc), "meta.database"));
  return {};
}

}  // namespace

core::Status migrate_metadata_schema(const MetaStore& store, const MigrationList& migrations) {
  auto txn = store.begin_write();
  if (!txn) return in_context(txn.error().to_error(), "migrate user names");
  if (auto r = migrate_user_name_schema(*txn); !r) return in_context(r.error().to_error(), "migrate user names");
  if (auto r = txn->commit(); !r) return in_context(r.error().to_error(), "migrate user names");
  if (auto r = migrate_metadata_tables(store, migrations); !r) {
    return in_context(r.error().to_error(), "migrate metadata");
  }
  return {};
}

std::expected<std::vector<std::string>, MetadataMigrationError> pending_metadata_migrations(
    const MetaStore& store, const MigrationList& migrations) {
  auto stats = DIDIZ_TRY(check_metadata_tables(store, migrations));
  std::vector<std::string> pending;
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    if ((stats)[i].rows_changed > 0) pending.push_back(migrations[i]->migration_id());
  }
  return pending;
}

core::Result<MetaStore> check_metadata_schema(const std::filesystem::path& path, const MigrationList& migrations) {
  auto store = MetaStore::open_read_only(path);
  if (!store) return in_context(store.error().to_error(), fmt::format("open metadata store {} read-only", path.string()));
  auto names = user_names_need_upgrade(*store);
  if (!names) return in_context(names.error().to_error(), "check user-name schema");
  bool pending = *names;
  if (!pending && !migrations.empty()) {
    auto work = pending_metadata_migrations(*store, migrations);
    if (!work) return in_context(work.error().to_error(), "check metadata schema");
    pending = !work->empty();
  }
  if (pending) {
    return core::fail(fmt::format(
        "metadata store {} requires a schema upgrade; open it with a writable didiz command before retrying",
        path.string()), "meta.schema_upgrade_required");
  }
  return std::move(*store);
}

core::Result<MetaStore> open_metadata_store_writable(const std::filesystem::path& path,
                                                     const MigrationList& migrations) {
  auto store = MetaStore::open_existing(path);
  if (!store) return in_context(store.error().to_error(), fmt::format("open metadata store {}", path.string()));
  DIDIZ_TRY_VOID(migrate_metadata_schema(*store, migrations));
  return std::move(*store);
}

SchemaProbe::SchemaProbe(SchemaProbe&& o) noexcept : copy_(std::move(o.copy_)), store_(std::move(o.store_)) {
  o.copy_.clear();
  o.store_.reset();
}

SchemaProbe::~SchemaProbe() {
  store_.reset();  // the database closes before its files go
  if (!copy_.empty()) remove_store_files(copy_);
}

core::Result<SchemaProbe> probe_metadata_schema_copy(int source_fd, const std::filesystem::path& source_path,
                                                     const MigrationList& migrations) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "didiz-schema-probe-XXXXXX").string();
  int out = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (out < 0) {
    return in_context(io_error(errno), fmt::format("create metadata schema probe for {}", source_path.string()));
  }
  std::filesystem::path copy = pattern;
  // From here on every failure removes the copy.
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      if (!path.empty()) remove_store_files(path);
    }
  } cleanup{copy};

  if (::close(out) != 0) return in_context(io_error(errno), "copy metadata store for schema inspection");
  // The handle pins the file the caller vetted; the copy is read through the
  // path (SQLite finds the file's WAL by its name), so both must be one file.
  struct stat by_fd {}, by_path {};
  if (::fstat(source_fd, &by_fd) != 0) return in_context(io_error(errno), "copy metadata store for schema inspection");
  if (::stat(source_path.c_str(), &by_path) != 0 || by_fd.st_dev != by_path.st_dev || by_fd.st_ino != by_path.st_ino) {
    return in_context(core::Error(fmt::format("{} is no longer the file that was opened", source_path.string()), "io"),
                      "copy metadata store for schema inspection");
  }
  if (auto copied = backup_database_file(source_path, copy); !copied) {
    return in_context(copied.error(), "copy metadata store for schema inspection");
  }

  auto ro = MetaStore::open_read_only(copy);
  if (!ro) return in_context(ro.error().to_error(), "open copied metadata store");
  auto names = user_names_need_upgrade(*ro);
  if (!names) return in_context(names.error().to_error(), "check user-name schema");
  if (!*names && migrations.empty()) {
    cleanup.path.clear();
    return SchemaProbe(copy, std::move(*ro));
  }
  ro = std::unexpected(MetaError::database("released"));  // close before reopening for writing
  auto rw = MetaStore::open_existing(copy);
  if (!rw) return in_context(rw.error().to_error(), "open copied metadata store");
  DIDIZ_TRY_VOID(migrate_metadata_schema(*rw, migrations));
  cleanup.path.clear();
  return SchemaProbe(copy, std::move(*rw));
}

}  // namespace didiz::storage::meta
