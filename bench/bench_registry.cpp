// The registry store against raw SQLite on the same machine, in the same run.
//
//   RegistryWrite   10 000 WriteString calls through one TRegistry on an open key, each its own
//                   transaction (as install items write)
//   RawInsert       10 000 INSERTs into the same schema through one prepared statement, each
//                   an autocommit statement
//   RegistryRead    10 000 ReadString calls of existing values
//   RawSelect       10 000 SELECTs of (type, data) by key and name, the data copied out
//   ItemWrite       10 000 times what one registry value item does: a new TRegistry, OpenKey
//                   with create, one WriteString (no target; shows the cost of the pattern)
// Both sides use their own database file in the same folder, WAL journal, synchronous NORMAL,
// foreign keys on. The store lives in a temporary XDG_DATA_HOME removed at the end.
// At the end: the ratios (registry / raw throughput, target >= 0.5 for writes and reads).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
using platform::TRegistry;

// Each iteration of every benchmark below performs this many operations, and items_per_second
// counts each of them.
constexpr int kOps = 10000;

// Filled once by MakePayload before the benchmarks run; entry i of gNames pairs with entry i of
// gData, and every benchmark reads entries 0 to kOps - 1.
std::vector<std::string> gNames, gData;
// The mkdtemp folder from main: it holds raw.db and is also the store's XDG_DATA_HOME, so both
// databases sit on the same file system.
fs::path gFolder;

void MakePayload() {
  for (int i = 0; i < kOps; ++i) {
    char name[32];
    // Zero-padded to five digits, e.g. i = 42 gives "Value00042", so the 10 000 names are distinct
    // and all the same length.
    std::snprintf(name, sizeof name, "Value%05d", i);
    gNames.emplace_back(name);
    gData.push_back("C:\\Program Files\\Tervik\\Calendar\\data-" + std::to_string(i));
  }
}

// ---- raw SQLite with the store's schema and settings

struct TRaw {
  sqlite3* db = nullptr;
  sqlite3_stmt* insertKey = nullptr;
  sqlite3_stmt* insertValue = nullptr;
  sqlite3_stmt* selectValue = nullptr;

  // The CREATE TABLE statements have no IF NOT EXISTS, so Open expects a file with no tables yet;
  // the fresh temporary folder gives it one.
  bool Open(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr))
      return false;
    // Row 1 of keys is the root that NewKey uses as parent; the UNIQUE constraints under NOCASE
    // give each raw insert an index check to pay for.
    const char* setup =
        "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA journal_mode = WAL;"
        "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER REFERENCES keys(id), name TEXT NOT NULL COLLATE NOCASE,"
        " UNIQUE(parent, name));"
        "CREATE TABLE \"values\"(key INTEGER NOT NULL REFERENCES keys(id),"
        " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
        " UNIQUE(key, name));"
        "INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');";
    // The && chain stops at the first failing step; Raw() then prints sqlite3_errmsg of the open
    // handle.
    return sqlite3_exec(db, setup, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name) VALUES(1, ?1)", -1, &insertKey,
                              nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db,
                              "INSERT INTO \"values\"(key, name, type, data) VALUES(?1, ?2, 1, ?3)",
                              -1, &insertValue, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "SELECT type, data FROM \"values\" WHERE key = ?1 AND name = ?2",
                              -1, &selectValue, nullptr) == SQLITE_OK;
  }
  ~TRaw() {
    sqlite3_finalize(insertKey);
    sqlite3_finalize(insertValue);
    sqlite3_finalize(selectValue);
    sqlite3_close(db);
  }
  // The text is bound SQLITE_STATIC, so Name must outlive the step; the answer is the new row's
  // id, which Insert and Select take as Key.
  int64_t NewKey(const std::string& name) {
    sqlite3_bind_text(insertKey, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_step(insertKey);
    sqlite3_reset(insertKey);
    return sqlite3_last_insert_rowid(db);
  }
  // Without an explicit transaction each step commits on its own; the reset readies the prepared
  // statement for the next call.
  bool Insert(int64_t key, const std::string& name, const std::string& data) {
    sqlite3_bind_int64(insertValue, 1, key);
    sqlite3_bind_text(insertValue, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insertValue, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    bool ok = sqlite3_step(insertValue) == SQLITE_DONE;
    sqlite3_reset(insertValue);
    return ok;
  }
  // Answers false when no row matches; column 1 is the data, copied out before the reset because
  // the blob pointer only lasts until then.
  bool Select(int64_t key, const std::string& name, std::string* data) {
    sqlite3_bind_int64(selectValue, 1, key);
    sqlite3_bind_text(selectValue, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    bool ok = sqlite3_step(selectValue) == SQLITE_ROW;
    if (ok) {
      const void* p = sqlite3_column_blob(selectValue, 1);
      data->assign(static_cast<const char*>(p),
                   static_cast<size_t>(sqlite3_column_bytes(selectValue, 1)));
    }
    sqlite3_reset(selectValue);
    return ok;
  }
};

// Made on first use, inside a benchmark, after main has set gFolder; a failed open ends the whole
// process with status 1.
TRaw* Raw() {
  static TRaw* raw = [] {
    auto* r = new TRaw;
    if (!r->Open(gFolder / "raw.db")) {
      std::fprintf(stderr, "bench_registry: raw database: %s\n", sqlite3_errmsg(r->db));
      std::exit(1);
    }
    return r;
  }();
  return raw;
}

// Shared by RegistryWrite, RawInsert and ItemWrite and never reset, so repetitions keep counting
// upward and no key receives the same value names twice.
int gRound = 0;  // every iteration writes into a key of its own

void BM_RegistryWrite(benchmark::State& state) {
  TRegistry reg;
  for (auto _ : state) {
    // Opening the key is untimed: only the 10 000 WriteString calls count.
    state.PauseTiming();
    bool ok = reg.OpenKey("Software\\Bench\\Write" + std::to_string(gRound++), true);
    state.ResumeTiming();
    for (int i = 0; ok && i < kOps; ++i) ok = reg.WriteString(gNames[i], gData[i]);
    if (!ok) state.SkipWithError("registry write failed");
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_RawInsert(benchmark::State& state) {
  TRaw* raw = Raw();
  for (auto _ : state) {
    state.PauseTiming();
    int64_t key = raw->NewKey("Write" + std::to_string(gRound++));
    state.ResumeTiming();
    bool ok = true;
    for (int i = 0; ok && i < kOps; ++i) ok = raw->Insert(key, gNames[i], gData[i]);
    if (!ok) state.SkipWithError("raw insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_RegistryRead(benchmark::State& state) {
  TRegistry reg;
  // Setup outside the timed loop; each repetition opens the same key with create and writes the
  // values again before reading.
  bool ok = reg.OpenKey("Software\\Bench\\Read", true);
  for (int i = 0; ok && i < kOps; ++i) ok = reg.WriteString(gNames[i], gData[i]);
  std::string value;
  for (auto _ : state) {
    for (int i = 0; ok && i < kOps; ++i) ok = reg.ReadString(gNames[i], &value);
    if (!ok) state.SkipWithError("registry read failed");
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_RawSelect(benchmark::State& state) {
  TRaw* raw = Raw();
  // A function-local static, so the read values are inserted once for all repetitions; inserting
  // the same names under the same key again would break UNIQUE(key, name).
  static const int64_t key = [raw] {
    int64_t k = raw->NewKey("Read");
    for (int i = 0; i < kOps; ++i) raw->Insert(k, gNames[i], gData[i]);
    return k;
  }();
  std::string value;
  for (auto _ : state) {
    bool ok = true;
    // A missing value makes Select answer false, which skips the benchmark with an error.
    for (int i = 0; ok && i < kOps; ++i) ok = raw->Select(key, gNames[i], &value);
    if (!ok) state.SkipWithError("raw select failed");
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_ItemWrite(benchmark::State& state) {
  for (auto _ : state) {
    const std::string key = "Software\\Bench\\Items\\Item" + std::to_string(gRound++);
    bool ok = true;
    for (int i = 0; ok && i < kOps; ++i) {
      // A new TRegistry and an OpenKey with create for every single write, so the open is timed
      // kOps times per iteration.
      TRegistry reg;
      ok = reg.OpenKey(key, true) && reg.WriteString(gNames[i], gData[i]);
    }
    if (!ok) state.SkipWithError("item write failed");
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

// Three iterations of 10 000 operations, repeated three times; the reporter keeps only the medians
// across repetitions.
constexpr int kIterations = 3;
constexpr int kRepetitions = 3;

#define REGISTRY_BENCH(fn, name)  \
  BENCHMARK(fn)                   \
      ->Name(name)                \
      ->Iterations(kIterations)   \
      ->Repetitions(kRepetitions) \
      ->UseRealTime()             \
      ->Unit(benchmark::kMillisecond)
REGISTRY_BENCH(BM_RegistryWrite, "RegistryWrite");
REGISTRY_BENCH(BM_RawInsert, "RawInsert");
REGISTRY_BENCH(BM_RegistryRead, "RegistryRead");
REGISTRY_BENCH(BM_RawSelect, "RawSelect");
REGISTRY_BENCH(BM_ItemWrite, "ItemWrite");

}  // namespace

// Interleaving is initialised first; the folder, XDG_DATA_HOME and the payload must all be in
// place before RunSpecifiedBenchmarks makes any TRegistry or calls Raw().
int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(argc, argv);

  std::string folder = (fs::temp_directory_path() / "bench-registry-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    std::perror("bench_registry: mkdtemp");
    return 1;
  }
  gFolder = folder;
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  MakePayload();

  benchsupport::TCounterReporter reporter(/*MediansOnly=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%d operations per iteration, medians of %d repetitions:\n", kOps, kRepetitions);
  struct TPair {
    const char* ours;
    const char* base;
    const char* what;
    const char* target;
  };
  const TPair pairs[] = {
      {"RegistryWrite", "RawInsert", "writes (WriteString / raw INSERT)", "  (target >= 0.5)"},
      {"RegistryRead", "RawSelect", "reads  (ReadString / raw SELECT) ", "  (target >= 0.5)"},
      {"ItemWrite", "RawInsert", "item pattern (new object + OpenKey + write / raw INSERT)", ""},
  };
  for (const TPair& p : pairs) {
    const double ours = reporter.Find("items_per_second", p.ours),
                 base = reporter.Find("items_per_second", p.base);
    // A pair is printed only when both throughputs are above zero, so a skipped or absent
    // benchmark leaves its line out.
    if (ours > 0 && base > 0)
      std::printf("  %s  %.2f%s  (%.0f vs %.0f ops/s)\n", p.what, ours / base, p.target, ours,
                  base);
  }
  benchmark::Shutdown();
  // If neither raw benchmark ran, this call first creates and opens raw.db, then closes it before
  // the folder is removed.
  delete Raw();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(gFolder, ec);
  return 0;
}
