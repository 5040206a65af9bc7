#pragma once
// A thin SQLite VFS over the default one that watches, and on demand fails, the
// syncs of write-ahead log files. While a FailingSyncVfs is alive it is SQLite's
// default VFS, so every connection the store opens goes through it; the previous
// default comes back when it is destroyed. One at a time; connections opened
// through it must be closed before it goes.

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>

namespace didiz::storage::meta::test_support {

class FailingSyncVfs {
 public:
  FailingSyncVfs() {
    base_ = sqlite3_vfs_find(nullptr);
    instance() = this;
    vfs_ = *base_;
    vfs_.zName = "didiz-failing-sync";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    init_methods();
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingSyncVfs() {
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&vfs_);
    instance() = nullptr;
  }
  FailingSyncVfs(const FailingSyncVfs&) = delete;
  FailingSyncVfs& operator=(const FailingSyncVfs&) = delete;

  // While set, every sync of a WAL file fails with SQLITE_IOERR_FSYNC.
  void fail_wal_syncs(bool fail) { fail_ = fail; }
  // Syncs of WAL files asked for so far (failed ones included).
  int wal_syncs() const { return wal_syncs_; }
  // Runs at each WAL sync, before it is done or failed (on the syncing thread).
  void on_wal_sync(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool wal;
  };

  static FailingSyncVfs*& instance() {
    static FailingSyncVfs* current = nullptr;
    return current;
  }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    FailingSyncVfs* self = instance();
    auto* file = reinterpret_cast<File*>(f);
    std::memset(file, 0, sizeof(File));
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->wal = (flags & SQLITE_OPEN_WAL) != 0;
    int rc = self->base_->xOpen(self->base_, name, file->real, flags, out_flags);
    // Every method forwards to the file's own; only xSync of a WAL file differs.
    if (file->real->pMethods != nullptr) f->pMethods = &self->methods_;
    return rc;
  }

  void init_methods() {
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* g) {
      int r = real(g)->pMethods->xClose(real(g));
      g->pMethods = nullptr;
      return r;
    };
    methods_.xRead = [](sqlite3_file* g, void* b, int n, sqlite3_int64 o) {
      return real(g)->pMethods->xRead(real(g), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* g, const void* b, int n, sqlite3_int64 o) {
      return real(g)->pMethods->xWrite(real(g), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* g, sqlite3_int64 n) {
      return real(g)->pMethods->xTruncate(real(g), n);
    };
    methods_.xSync = [](sqlite3_file* g, int flags) {
      FailingSyncVfs* me = instance();
      if (reinterpret_cast<File*>(g)->wal) {
        ++me->wal_syncs_;
        if (me->hook_) me->hook_();
        if (me->fail_) return SQLITE_IOERR_FSYNC;
      }
      return real(g)->pMethods->xSync(real(g), flags);
    };
    methods_.xFileSize = [](sqlite3_file* g, sqlite3_int64* n) {
      return real(g)->pMethods->xFileSize(real(g), n);
    };
    methods_.xLock = [](sqlite3_file* g, int l) { return real(g)->pMethods->xLock(real(g), l); };
    methods_.xUnlock = [](sqlite3_file* g, int l) { return real(g)->pMethods->xUnlock(real(g), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* g, int* out) {
      return real(g)->pMethods->xCheckReservedLock(real(g), out);
    };
    methods_.xFileControl = [](sqlite3_file* g, int op, void* arg) {
      return real(g)->pMethods->xFileControl(real(g), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* g) { return real(g)->pMethods->xSectorSize(real(g)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* g) {
      return real(g)->pMethods->xDeviceCharacteristics(real(g));
    };
    methods_.xShmMap = [](sqlite3_file* g, int i, int sz, int extend, void volatile** p) {
      return real(g)->pMethods->xShmMap(real(g), i, sz, extend, p);
    };
    methods_.xShmLock = [](sqlite3_file* g, int offset, int n, int flags) {
      return real(g)->pMethods->xShmLock(real(g), offset, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* g) { real(g)->pMethods->xShmBarrier(real(g)); };
    methods_.xShmUnmap = [](sqlite3_file* g, int del) { return real(g)->pMethods->xShmUnmap(real(g), del); };
    methods_.xFetch = [](sqlite3_file* g, sqlite3_int64 o, int n, void** p) {
      return real(g)->pMethods->xFetch(real(g), o, n, p);
    };
    methods_.xUnfetch = [](sqlite3_file* g, sqlite3_int64 o, void* p) {
      return real(g)->pMethods->xUnfetch(real(g), o, p);
    };
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::atomic<bool> fail_ = false;
  std::atomic<int> wal_syncs_ = 0;
  std::function<void()> hook_;
};

}  // namespace didiz::storage::meta::test_support
