#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/folders.h"
#include "platform/scope.h"
#include "platform/library.h"

namespace platform {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int64_t kRootId = 1;  // the hive's root key; its parent is NULL
constexpr int kSchemaVersion = 1;
constexpr const char* kMachineFolder = "/var/lib/tervik/registry";

// Key ids are never reused (AUTOINCREMENT), so an id held by an open key can only name that key.
// Foreign keys without actions: a value of a deleted key cannot be written, and a key with
// subkeys or values cannot be deleted alone (DeleteTree removes a whole subtree in one go).
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS \"values\"("
    " key INTEGER NOT NULL REFERENCES keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, name));"
    "INSERT OR IGNORE INTO keys(id, parent, name) VALUES(1, NULL, '');"
    "PRAGMA user_version = 1;";

enum TStmt {
  kFindKey,
  kChildKeys,
  kInsertKey,
  kFindValue,
  kValueNames,
  kUpsertValue,
  kDeleteValue,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kBegin,
  kCommit,
  kRollback,
  kStmtCount
};

#define TREE_OF_1                                                                      \
  "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree" \
  " ON keys.parent = tree.id) "

const char* const kSql[kStmtCount] = {
    "SELECT id FROM keys WHERE parent = ?1 AND name = ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name",
    "INSERT INTO keys(parent, name) VALUES(?1, ?2)",
    "SELECT type, data FROM \"values\" WHERE key = ?1 AND name = ?2",
    "SELECT name FROM \"values\" WHERE key = ?1 ORDER BY rowid",
    "INSERT INTO \"values\"(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM \"values\" WHERE key = ?1 AND name = ?2",
    TREE_OF_1 "DELETE FROM \"values\" WHERE key IN tree",
    TREE_OF_1 "DELETE FROM keys WHERE id IN tree",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};
#undef TREE_OF_1

// An errno-like code for an SQLite result.
int ErrorOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return EBUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return EACCES;
    case SQLITE_FULL:
      return ENOSPC;
    case SQLITE_NOMEM:
      return ENOMEM;
    case SQLITE_CONSTRAINT:
      return rc == SQLITE_CONSTRAINT_FOREIGNKEY ? ENOENT : EINVAL;
    case SQLITE_TOOBIG:
      return EINVAL;
    default:
      return EIO;
  }
}

// SQLite, loaded when the first hive is opened (the build's library, by its soname): most
// runs of the setup program open no hive before their first page.
struct TSqlite {
  decltype(&::sqlite3_bind_blob) bind_blob = nullptr;
  decltype(&::sqlite3_bind_int64) bind_int64 = nullptr;
  decltype(&::sqlite3_bind_text) bind_text = nullptr;
  decltype(&::sqlite3_busy_timeout) busy_timeout = nullptr;
  decltype(&::sqlite3_changes) changes = nullptr;
  decltype(&::sqlite3_clear_bindings) clear_bindings = nullptr;
  decltype(&::sqlite3_close_v2) close_v2 = nullptr;
  decltype(&::sqlite3_column_blob) column_blob = nullptr;
  decltype(&::sqlite3_column_bytes) column_bytes = nullptr;
  decltype(&::sqlite3_column_int64) column_int64 = nullptr;
  decltype(&::sqlite3_exec) exec = nullptr;
  decltype(&::sqlite3_extended_result_codes) extended_result_codes = nullptr;
  decltype(&::sqlite3_finalize) finalize = nullptr;
  decltype(&::sqlite3_last_insert_rowid) last_insert_rowid = nullptr;
  decltype(&::sqlite3_open_v2) open_v2 = nullptr;
  decltype(&::sqlite3_prepare_v3) prepare_v3 = nullptr;
  decltype(&::sqlite3_reset) reset = nullptr;
  decltype(&::sqlite3_step) step = nullptr;
  decltype(&::sqlite3_system_errno) system_errno = nullptr;
  std::unique_ptr<TSharedLibrary> library;  // never unloaded
};

// The loaded table, or null (every hive then fails to open with ELIBACC). Never freed: hives
// cached in statics close their connections while the process ends, after this function's
// statics would be gone.
const TSqlite* LoadedSqlite() {
  static const TSqlite* const sqlite = []() -> std::unique_ptr<TSqlite> {
    auto api = std::make_unique<TSqlite>();
    std::string why;
    api->library = TSharedLibrary::Open(TERVIK_SQLITE_SONAME, &why);
    if (!api->library) return nullptr;
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
      void* address = api->library->Symbol(name);
      if (!address) complete = false;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(api->bind_blob, "sqlite3_bind_blob");
    bind(api->bind_int64, "sqlite3_bind_int64");
    bind(api->bind_text, "sqlite3_bind_text");
    bind(api->busy_timeout, "sqlite3_busy_timeout");
    bind(api->changes, "sqlite3_changes");
    bind(api->clear_bindings, "sqlite3_clear_bindings");
    bind(api->close_v2, "sqlite3_close_v2");
    bind(api->column_blob, "sqlite3_column_blob");
    bind(api->column_bytes, "sqlite3_column_bytes");
    bind(api->column_int64, "sqlite3_column_int64");
    bind(api->exec, "sqlite3_exec");
    bind(api->extended_result_codes, "sqlite3_extended_result_codes");
    bind(api->finalize, "sqlite3_finalize");
    bind(api->last_insert_rowid, "sqlite3_last_insert_rowid");
    bind(api->open_v2, "sqlite3_open_v2");
    bind(api->prepare_v3, "sqlite3_prepare_v3");
    bind(api->reset, "sqlite3_reset");
    bind(api->step, "sqlite3_step");
    bind(api->system_errno, "sqlite3_system_errno");
    return complete ? std::move(api) : nullptr;
  }().release();
  return sqlite;
}

// Only where a hive is open, so the table is loaded.
const TSqlite& Sqlite() {
  return *LoadedSqlite();
}

// One database file with its connection and prepared statements.
struct THive {
  std::mutex Lock;  // guards the connection and the statements
  sqlite3* Db = nullptr;
  sqlite3_stmt* Stmts[kStmtCount] = {};
  dev_t Dev = 0;
  ino_t Ino = 0;

  ~THive() {
    for (sqlite3_stmt* s : Stmts) Sqlite().finalize(s);
    Sqlite().close_v2(Db);
  }
};

// A cached statement bound for one use; reset when it goes.
class TQuery {
 public:
  TQuery(THive& hive, TStmt which) : stmt_(hive.Stmts[which]) {}
  ~TQuery() {
    Sqlite().reset(stmt_);
    Sqlite().clear_bindings(stmt_);
  }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  TQuery& Int(int i, int64_t v) {
    Sqlite().bind_int64(stmt_, i, v);
    return *this;
  }
  TQuery& Text(int i, std::string_view v) {
    Sqlite().bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  TQuery& Blob(int i, std::string_view v) {
    // A zero-length blob, not NULL, for empty data.
    Sqlite().bind_blob(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                      SQLITE_STATIC);
    return *this;
  }
  int Step() { return Sqlite().step(stmt_); }
  int64_t ColumnInt(int c) { return Sqlite().column_int64(stmt_, c); }
  std::string ColumnBytes(int c) {
    const void* p = Sqlite().column_blob(stmt_, c);
    int n = Sqlite().column_bytes(stmt_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_;
};

int Exec(sqlite3* db, const char* sql) {
  return Sqlite().exec(db, sql, nullptr, nullptr, nullptr);
}

// Creates the tables of a new file (or checks an existing one) and sets the connection's
// pragmas. Opening the same new file from several processes at once is expected: the busy
// handler covers most waits, and a lost race for the journal mode is tried again.
int PrepareDatabase(sqlite3* db) {
  Sqlite().busy_timeout(db, kBusyTimeoutMs);
  Sqlite().extended_result_codes(db, 1);
  int rc = Exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
  if (rc != SQLITE_OK) return rc;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    rc = Exec(db, "PRAGMA journal_mode = WAL");
    if (rc == SQLITE_OK) {
      int version = -1;
      rc = Sqlite().exec(
          db, "PRAGMA user_version",
          [](void* out, int, char** row, char**) {
            *static_cast<int*>(out) = row[0] ? std::atoi(row[0]) : 0;
            return 0;
          },
          &version, nullptr);
      if (rc == SQLITE_OK && version > kSchemaVersion) return SQLITE_NOTADB;  // a newer format
      if (rc == SQLITE_OK && version < kSchemaVersion) {
        rc = Exec(db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
          rc = Exec(db, kSchema);
          rc = rc == SQLITE_OK ? Exec(db, "COMMIT") : rc;
          if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
        }
      }
    }
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool MakeRegistryFolder(const std::string& file) {
  const std::string dir = file.substr(0, file.find_last_of('/'));
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  ForceFolder(dir.substr(0, dir.find_last_of('/')));
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The open connection to the file at path, shared by the whole process. Without create a
// missing file answers null with *error 0 (an empty hive); a file replaced since it was opened
// (another inode) is opened again.
std::shared_ptr<THive> AcquireHive(const std::string& path, bool create, int* error) {
  static std::mutex cacheLock;
  static std::map<std::string, std::shared_ptr<THive>> cache;
  *error = 0;
  std::lock_guard<std::mutex> guard(cacheLock);
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  auto it = cache.find(path);
  if (exists && it != cache.end() && it->second->Dev == st.st_dev && it->second->Ino == st.st_ino)
    return it->second;
  if (!exists && !create) return nullptr;
  if (!exists && !MakeRegistryFolder(path)) {
    *error = errno ? errno : EACCES;
    return nullptr;
  }
  if (!LoadedSqlite()) {
    *error = ELIBACC;
    return nullptr;
  }
  auto hive = std::make_shared<THive>();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = Sqlite().open_v2(path.c_str(), &hive->Db, flags, nullptr);
  if (rc == SQLITE_OK) rc = PrepareDatabase(hive->Db);
  for (int i = 0; rc == SQLITE_OK && i < kStmtCount; ++i)
    rc = Sqlite().prepare_v3(hive->Db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &hive->Stmts[i],
                            nullptr);
  if (rc != SQLITE_OK) {
    int sys = hive->Db ? Sqlite().system_errno(hive->Db) : 0;
    *error = (rc & 0xFF) == SQLITE_CANTOPEN && sys ? sys : ErrorOf(rc);
    return nullptr;
  }
  if (::stat(path.c_str(), &st) == 0) {
    hive->Dev = st.st_dev;
    hive->Ino = st.st_ino;
  }
  cache[path] = hive;
  return hive;
}

// A write transaction (BEGIN IMMEDIATE: the write lock is taken at the start, so the busy
// handler applies); rolled back unless committed.
class TTransaction {
 public:
  explicit TTransaction(THive& hive) : hive_(hive) { rc_ = TQuery(hive_, kBegin).Step(); }
  ~TTransaction() {
    if (rc_ == SQLITE_DONE && !done_) TQuery(hive_, kRollback).Step();
  }
  int Begun() const { return rc_ == SQLITE_DONE ? 0 : ErrorOf(rc_); }
  int Commit() {
    int rc = TQuery(hive_, kCommit).Step();
    if (rc == SQLITE_DONE) done_ = true;
    return ErrorOf(rc);
  }

 private:
  THive& hive_;
  int rc_;
  bool done_ = false;
};

using TParts = std::vector<std::string>;

// Splits a key path; false for an empty component.
bool SplitPath(const std::string& key, TParts* parts) {
  std::string_view v(key);
  if (!v.empty() && v.front() == '\\') v.remove_prefix(1);
  if (!v.empty() && v.back() == '\\') v.remove_suffix(1);
  parts->clear();
  if (v.empty()) return true;
  for (;;) {
    size_t sep = v.find('\\');
    std::string_view part = v.substr(0, sep);
    if (part.empty()) return false;
    parts->emplace_back(part);
    if (sep == std::string_view::npos) return true;
    v.remove_prefix(sep + 1);
  }
}

std::string JoinPath(const TParts& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

// The ASCII case folding of SQLite's NOCASE.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Appends the names of from that names does not hold yet (compared case-insensitively).
void MergeNames(std::vector<std::string>* names, std::vector<std::string> from) {
  for (std::string& n : from) {
    bool seen = std::any_of(names->begin(), names->end(),
                            [&](const std::string& m) { return CompareNoCase(m, n) == 0; });
    if (!seen) names->push_back(std::move(n));
  }
}

// The id of the key at parts below the root (0 when missing); *error on a database failure.
int64_t Resolve(THive& hive, const TParts& prefix, const TParts& parts, int* error) {
  int64_t id = kRootId;
  for (const TParts* list : {&prefix, &parts}) {
    for (const std::string& name : *list) {
      TQuery q(hive, kFindKey);
      int rc = q.Int(1, id).Text(2, name).Step();
      if (rc == SQLITE_DONE) return 0;
      if (rc != SQLITE_ROW) {
        *error = ErrorOf(rc);
        return 0;
      }
      id = q.ColumnInt(0);
    }
  }
  return id;
}

// Inside a write transaction: the id of the key at parts, creating what is missing.
int64_t EnsurePath(THive& hive, const TParts& prefix, const TParts& parts, int* error) {
  int64_t id = kRootId;
  for (const TParts* list : {&prefix, &parts}) {
    for (const std::string& name : *list) {
      int rc;
      {
        TQuery find(hive, kFindKey);
        rc = find.Int(1, id).Text(2, name).Step();
        if (rc == SQLITE_ROW) {
          id = find.ColumnInt(0);
          continue;
        }
      }
      if (rc == SQLITE_DONE) rc = TQuery(hive, kInsertKey).Int(1, id).Text(2, name).Step();
      if (rc != SQLITE_DONE) {
        *error = ErrorOf(rc);
        return 0;
      }
      id = Sqlite().last_insert_rowid(hive.Db);
    }
  }
  return id;
}

void PutLE(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint64_t GetLE(const std::string& in) {
  uint64_t v = 0;
  for (size_t i = in.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// Where the keys of a root live: one or two (hive, prefix) layers, the first taking writes.
struct TLayer {
  int Hive = 0;  // 0 the user's, 1 the machine's
  const TParts* Prefix = nullptr;
};

const TParts kNoPrefix;
const TParts kClassesPrefix = {"Software", "Classes"};

int LayersOf(HKEY root, TLayer layers[2]) {
  switch (root) {
    case HKEY_CURRENT_USER:
      layers[0] = {0, &kNoPrefix};
      return 1;
    case HKEY_LOCAL_MACHINE:
      layers[0] = {1, &kNoPrefix};
      return 1;
    case HKEY_CLASSES_ROOT:
      layers[0] = {0, &kClassesPrefix};
      layers[1] = {1, &kClassesPrefix};
      return 2;
    default:
      return 0;
  }
}

// One key as seen through a root: its path and its id in each layer (0 where it is missing).
struct TView {
  HKEY Root = 0;
  TParts Parts;
  int LayerCount = 0;
  TLayer Layers[2];
  int64_t Ids[2] = {0, 0};

  // A root always exists, also before its database file does.
  bool Exists() const { return Parts.empty() || Ids[0] != 0 || (LayerCount > 1 && Ids[1] != 0); }
};

}  // namespace

std::string RegistryHivePath(HKEY Root) {
  const std::string dataFolder = ProgramDataFolder() + "/registry";
  switch (Root) {
    case HKEY_CURRENT_USER:
    case HKEY_CLASSES_ROOT:
      return dataFolder + "/user.db";
    case HKEY_LOCAL_MACHINE: {
      struct stat st;
      if (::stat(kMachineFolder, &st) == 0 && S_ISDIR(st.st_mode) &&
          ::faccessat(AT_FDCWD, kMachineFolder, W_OK | X_OK, AT_EACCESS) == 0)
        return std::string(kMachineFolder) + "/machine.db";
      return dataFolder + "/machine.db";
    }
    default:
      return "";
  }
}

struct TRegistry::TState {
  std::shared_ptr<THive> Hives[2];  // kept for the object's life once opened
  bool Open = false;
  TView Current;   // the open key
  TView RootView;  // the root of RootKey, for value calls without an open key

  // The hive of one kind, opened on first use; without create a missing file answers null.
  THive* Hive(int which, bool create, int* error) {
    *error = 0;
    if (!Hives[which]) {
      Hives[which] = AcquireHive(
          RegistryHivePath(which == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE), create, error);
    }
    return Hives[which].get();
  }

  // Finds the key at parts in every layer of root. Answers 0 or an error.
  int ResolveView(HKEY root, const TParts& parts, TView* view) {
    view->Root = root;
    view->Parts = parts;
    view->LayerCount = LayersOf(root, view->Layers);
    if (view->LayerCount == 0) return ENOTSUP;
    for (int i = 0; i < view->LayerCount; ++i) {
      int error = 0;
      view->Ids[i] = 0;
      THive* hive = Hive(view->Layers[i].Hive, false, &error);
      if (error) return error;
      if (!hive) continue;
      std::lock_guard<std::mutex> guard(hive->Lock);
      view->Ids[i] = Resolve(*hive, *view->Layers[i].Prefix, parts, &error);
      if (error) return error;
    }
    return 0;
  }

  // The key the value calls work on: the open one, else the root of rootKey.
  int CurrentView(HKEY rootKey, TView** view) {
    if (Open) {
      *view = &Current;
      return 0;
    }
    *view = &RootView;
    return ResolveView(rootKey, {}, &RootView);
  }

  // Creates the key of view in its first layer (with missing parents) in one transaction.
  int Create(TView* view) {
    int error = 0;
    THive* hive = Hive(view->Layers[0].Hive, true, &error);
    if (!hive) return error ? error : EIO;
    std::lock_guard<std::mutex> guard(hive->Lock);
    TTransaction t(*hive);
    if ((error = t.Begun())) return error;
    int64_t id = EnsurePath(*hive, *view->Layers[0].Prefix, view->Parts, &error);
    if (error || (error = t.Commit())) return error;
    view->Ids[0] = id;
    return 0;
  }

  // The value named name, from the first layer that has it. Answers 0, ENOENT or an error.
  int FindValue(const TView& view, const std::string& name, uint32_t* type, std::string* bytes) {
    for (int i = 0; i < view.LayerCount; ++i) {
      if (view.Ids[i] == 0) continue;
      THive& hive = *Hives[view.Layers[i].Hive];
      std::lock_guard<std::mutex> guard(hive.Lock);
      TQuery q(hive, kFindValue);
      int rc = q.Int(1, view.Ids[i]).Text(2, name).Step();
      if (rc == SQLITE_ROW) {
        *type = static_cast<uint32_t>(q.ColumnInt(0));
        if (bytes) *bytes = q.ColumnBytes(1);
        return 0;
      }
      if (rc != SQLITE_DONE) return ErrorOf(rc);
    }
    return ENOENT;
  }

  // The names that one statement lists for each layer's id, merged (first layer's spelling).
  int ListNames(const TView& view, TStmt which, std::vector<std::string>* names) {
    names->clear();
    for (int i = 0; i < view.LayerCount; ++i) {
      if (view.Ids[i] == 0) continue;
      THive& hive = *Hives[view.Layers[i].Hive];
      std::vector<std::string> found;
      {
        std::lock_guard<std::mutex> guard(hive.Lock);
        TQuery q(hive, which);
        q.Int(1, view.Ids[i]);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) found.push_back(q.ColumnBytes(0));
        if (rc != SQLITE_DONE) return ErrorOf(rc);
      }
      if (i == 0) {
        *names = std::move(found);
      } else {
        MergeNames(names, std::move(found));
      }
    }
    return 0;
  }
};

TRegistry::TRegistry(RegAccess Access) : Access_(Access), State_(std::make_unique<TState>()) {}

TRegistry::~TRegistry() = default;

bool TRegistry::Fail(int Code) {
  LastError_ = Code;
  return false;
}

int TRegistry::LastError() const {
  return LastError_;
}

bool TRegistry::HasCurrentKey() const {
  return State_->Open;
}

std::string TRegistry::CurrentPath() const {
  return State_->Open ? JoinPath(State_->Current.Parts) : std::string();
}

void TRegistry::CloseKey() {
  State_->Open = false;
  State_->Current = TView();
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  LastError_ = 0;
  TParts parts;
  if (!SplitPath(Key, &parts)) return Fail(EINVAL);
  TView view;
  if (int error = State_->ResolveView(RootKey, parts, &view)) return Fail(error);
  if (!view.Exists()) {
    if (!CanCreate) return Fail(ENOENT);
    if (Access_ == RegAccess::Read) return Fail(EACCES);
    if (int error = State_->Create(&view)) return Fail(error);
  }
  State_->Current = std::move(view);
  State_->Open = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  return OpenKey(Key, false);
}

bool TRegistry::CreateKey(const std::string& Key) {
  LastError_ = 0;
  if (Access_ == RegAccess::Read) return Fail(EACCES);
  TParts parts;
  if (!SplitPath(Key, &parts)) return Fail(EINVAL);
  TView view;
  if (int error = State_->ResolveView(RootKey, parts, &view)) return Fail(error);
  if (view.Exists()) return true;
  if (int error = State_->Create(&view)) return Fail(error);
  return true;
}

bool TRegistry::DeleteKey(const std::string& Key) {
  LastError_ = 0;
  if (Access_ == RegAccess::Read) return Fail(EACCES);
  TParts parts;
  if (!SplitPath(Key, &parts) || parts.empty()) return Fail(EINVAL);
  TView view;
  if (int error = State_->ResolveView(RootKey, parts, &view)) return Fail(error);
  if (view.Ids[0] == 0) return Fail(view.Exists() ? EACCES : ENOENT);  // machine-only in HKCR
  THive& hive = *State_->Hives[view.Layers[0].Hive];
  std::lock_guard<std::mutex> guard(hive.Lock);
  TTransaction t(hive);
  int error = t.Begun();
  // Found again inside the transaction: another process may have changed the tree meanwhile.
  int64_t id = error ? 0 : Resolve(hive, *view.Layers[0].Prefix, parts, &error);
  if (error) return Fail(error);
  if (id == 0) return Fail(ENOENT);
  int rc = TQuery(hive, kDeleteTreeValues).Int(1, id).Step();
  if (rc == SQLITE_DONE) rc = TQuery(hive, kDeleteTreeKeys).Int(1, id).Step();
  if (rc != SQLITE_DONE) return Fail(ErrorOf(rc));
  if ((error = t.Commit())) return Fail(error);
  return true;
}

bool TRegistry::KeyExists(const std::string& Key) {
  LastError_ = 0;
  TParts parts;
  if (!SplitPath(Key, &parts)) return Fail(EINVAL);
  TView view;
  if (int error = State_->ResolveView(RootKey, parts, &view)) return Fail(error);
  return view.Exists() ? true : Fail(ENOENT);
}

bool TRegistry::GetKeyNames(std::vector<std::string>* Names) {
  LastError_ = 0;
  TView* view;
  int error = State_->CurrentView(RootKey, &view);
  if (!error) error = State_->ListNames(*view, kChildKeys, Names);
  if (error) return Fail(error);
  std::stable_sort(Names->begin(), Names->end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(a, b) < 0;
  });
  return true;
}

bool TRegistry::GetValueNames(std::vector<std::string>* Names) {
  LastError_ = 0;
  TView* view;
  int error = State_->CurrentView(RootKey, &view);
  if (!error) error = State_->ListNames(*view, kValueNames, Names);
  return error ? Fail(error) : true;
}

bool TRegistry::ValueExists(const std::string& Name) {
  RegDataType type;
  return GetDataType(Name, &type);
}

bool TRegistry::GetDataType(const std::string& Name, RegDataType* Type) {
  std::string bytes;
  return ReadRaw(Name, Type, &bytes);
}

bool TRegistry::ReadRaw(const std::string& Name, RegDataType* Type, std::string* Bytes) {
  LastError_ = 0;
  TView* view;
  uint32_t type = REG_NONE;
  int error = State_->CurrentView(RootKey, &view);
  if (!error) error = State_->FindValue(*view, Name, &type, Bytes);
  if (error) return Fail(error);
  *Type = static_cast<RegDataType>(type);
  return true;
}

bool TRegistry::ReadTyped(const std::string& Name, RegDataType Want, RegDataType Also,
                          std::string* Bytes) {
  RegDataType type;
  if (!ReadRaw(Name, &type, Bytes)) return false;
  return type == Want || type == Also ? true : Fail(EINVAL);
}

bool TRegistry::ReadString(const std::string& Name, std::string* Value) {
  std::string bytes;
  if (!ReadTyped(Name, REG_SZ, REG_EXPAND_SZ, &bytes)) return false;
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();  // terminators written raw
  *Value = std::move(bytes);
  return true;
}

bool TRegistry::ReadInteger(const std::string& Name, int32_t* Value) {
  std::string bytes;
  if (!ReadTyped(Name, REG_DWORD, REG_DWORD, &bytes)) return false;
  if (bytes.size() != 4) return Fail(EINVAL);
  *Value = static_cast<int32_t>(static_cast<uint32_t>(GetLE(bytes)));
  return true;
}

bool TRegistry::ReadInt64(const std::string& Name, int64_t* Value) {
  std::string bytes;
  if (!ReadTyped(Name, REG_QWORD, REG_QWORD, &bytes)) return false;
  if (bytes.size() != 8) return Fail(EINVAL);
  *Value = static_cast<int64_t>(GetLE(bytes));
  return true;
}

bool TRegistry::ReadBinaryData(const std::string& Name, std::string* Bytes) {
  return ReadTyped(Name, REG_BINARY, REG_BINARY, Bytes);
}

bool TRegistry::ReadFloat(const std::string& Name, double* Value) {
  std::string bytes;
  if (!ReadTyped(Name, REG_BINARY, REG_BINARY, &bytes)) return false;
  if (bytes.size() != 8) return Fail(EINVAL);
  uint64_t bits = GetLE(bytes);
  std::memcpy(Value, &bits, sizeof bits);
  return true;
}

bool TRegistry::ReadMultiString(const std::string& Name, std::vector<std::string>* Value) {
  std::string bytes;
  if (!ReadTyped(Name, REG_MULTI_SZ, REG_MULTI_SZ, &bytes)) return false;
  Value->clear();
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (end == start) break;  // the empty string that ends the list
    Value->emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return true;
}

bool TRegistry::WriteValue(const std::string& Name, RegDataType Type, std::string_view Bytes) {
  LastError_ = 0;
  if (Access_ == RegAccess::Read) return Fail(EACCES);
  if (Bytes.size() > 0x7FFFFFFF) return Fail(EINVAL);  // past SQLite's length limit anyway
  TView* view;
  if (int error = State_->CurrentView(RootKey, &view)) return Fail(error);
  int error = 0;
  THive* hive = State_->Hive(view->Layers[0].Hive, true, &error);
  if (!hive) return Fail(error ? error : EIO);
  std::lock_guard<std::mutex> guard(hive->Lock);
  auto upsert = [&](int64_t key) {
    return TQuery(*hive, kUpsertValue).Int(1, key).Text(2, Name).Int(3, Type).Blob(4, Bytes).Step();
  };
  if (view->Ids[0] != 0) {  // one statement: its own transaction
    int rc = upsert(view->Ids[0]);
    return rc == SQLITE_DONE ? true : Fail(ErrorOf(rc));
  }
  // The key is missing in the layer that takes writes (HKCR over a machine key, or a hive
  // without its file yet): created together with the value.
  TTransaction t(*hive);
  if ((error = t.Begun())) return Fail(error);
  int64_t id = EnsurePath(*hive, *view->Layers[0].Prefix, view->Parts, &error);
  if (error) return Fail(error);
  int rc = upsert(id);
  if (rc != SQLITE_DONE) return Fail(ErrorOf(rc));
  if ((error = t.Commit())) return Fail(error);
  view->Ids[0] = id;
  return true;
}

bool TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  return WriteValue(Name, REG_SZ, Value);
}

bool TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  return WriteValue(Name, REG_EXPAND_SZ, Value);
}

bool TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  std::string bytes;
  PutLE(&bytes, static_cast<uint32_t>(Value), 4);
  return WriteValue(Name, REG_DWORD, bytes);
}

bool TRegistry::WriteInt64(const std::string& Name, int64_t Value) {
  std::string bytes;
  PutLE(&bytes, static_cast<uint64_t>(Value), 8);
  return WriteValue(Name, REG_QWORD, bytes);
}

bool TRegistry::WriteBinaryData(const std::string& Name, std::string_view Bytes) {
  return WriteValue(Name, REG_BINARY, Bytes);
}

bool TRegistry::WriteFloat(const std::string& Name, double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  std::string bytes;
  PutLE(&bytes, bits, 8);
  return WriteValue(Name, REG_BINARY, bytes);
}

bool TRegistry::WriteMultiString(const std::string& Name, const std::vector<std::string>& Value) {
  std::string bytes;
  for (const std::string& s : Value) {
    if (s.empty() || s.find('\0') != std::string::npos) return Fail(EINVAL);
    bytes += s;
    bytes += '\0';
  }
  bytes += '\0';
  return WriteValue(Name, REG_MULTI_SZ, bytes);
}

bool TRegistry::WriteRaw(const std::string& Name, RegDataType Type, std::string_view Bytes) {
  return WriteValue(Name, Type, Bytes);
}

bool TRegistry::DeleteValue(const std::string& Name) {
  LastError_ = 0;
  if (Access_ == RegAccess::Read) return Fail(EACCES);
  TView* view;
  if (int error = State_->CurrentView(RootKey, &view)) return Fail(error);
  if (view->Ids[0] != 0) {
    THive& hive = *State_->Hives[view->Layers[0].Hive];
    std::lock_guard<std::mutex> guard(hive.Lock);
    int rc = TQuery(hive, kDeleteValue).Int(1, view->Ids[0]).Text(2, Name).Step();
    if (rc != SQLITE_DONE) return Fail(ErrorOf(rc));
    if (Sqlite().changes(hive.Db) > 0) return true;
  }
  // Not in the layer that takes writes: a value seen only in the machine's part of HKCR is
  // not ours to delete.
  uint32_t type;
  int found = State_->FindValue(*view, Name, &type, nullptr);
  return Fail(found == 0 ? EACCES : found);
}

}  // namespace platform
