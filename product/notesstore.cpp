/*
 * Keeps one note per day in an SQLite table keyed by the day's ISO text. Open creates or checks
 * the database and hands back the store that owns the connection, which the destructor closes;
 * each later call prepares its own short-lived TStatement. Save writes, replaces or deletes a note
 * depending on whether the text is blank. Note answers an empty string when there is no note, and
 * DaysWithNotes lists the days in a range that have one.
 */
#include "product/notesstore.h"

#include <sqlite3.h>

#include <ctime>

#include "platform/folders.h"

namespace calendar {

namespace {

// Another connection holding a lock is waited on for up to 2 s before a call fails as busy.
constexpr int kBusyTimeoutMs = 2000;

// yyyy-MM-dd with fixed widths makes text order match date order, which BETWEEN and ORDER BY in
// DaysWithNotes rely on.
QString DayKey(QDate Day) {
  return Day.toString(Qt::ISODate);
}

QString LastError(sqlite3* db) {
  return QString::fromUtf8(sqlite3_errmsg(db));
}

// A prepared statement that finalises itself.
class TStatement {
 public:
  // On a failed prepare stmt_ stays null; operator bool reports that, and finalising null is a
  // no-op.
  TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void BindText(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes, because utf8 dies when BindText returns.
    sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

std::string TNotesStore::DefaultPath() {
  const std::string folder = platform::XdgDataHome() + "/tervik";
  // The folder must exist before SQLite can create the file in it.
  platform::ForceFolder(folder);
  return folder + "/calendar.db";
}

std::unique_ptr<TNotesStore> TNotesStore::Open(const std::string& Path, QString* Error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open can still hand back a handle that must be closed; only an allocation failure
    // leaves it null.
    if (Error) *Error = db ? LastError(db) : QStringLiteral("out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Reading the schema first makes a file that is not a database fail here, before anything
  // could be written to it.
  const char* schema =
      "SELECT count(*) FROM sqlite_schema;"
      "CREATE TABLE IF NOT EXISTS notes("
      " day TEXT PRIMARY KEY NOT NULL,"
      " body TEXT NOT NULL,"
      " changed INTEGER NOT NULL);";
  char* message = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    // The text from exec is preferred and must be released with sqlite3_free.
    if (Error) *Error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<TNotesStore>(new TNotesStore(db, Path));
}

TNotesStore::~TNotesStore() {
  sqlite3_close(db_);
}

QString TNotesStore::Note(QDate Day) const {
  TStatement stmt(db_, "SELECT body FROM notes WHERE day = ?1");
  // A failed prepare or an invalid day gives the same empty answer as a day without a note.
  if (!stmt || !Day.isValid()) return {};
  stmt.BindText(1, DayKey(Day));
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  // The byte count is read after column_text, so it is the UTF-8 length.
  return QString::fromUtf8(text, sqlite3_column_bytes(stmt.get(), 0));
}

bool TNotesStore::Save(QDate Day, const QString& Text, QString* Error) {
  if (!Day.isValid()) {
    if (Error) *Error = QStringLiteral("invalid date");
    return false;
  }
  // Whitespace-only text deletes the row, so an emptied note drops out of DaysWithNotes.
  const bool remove = Text.trimmed().isEmpty();
  TStatement stmt(db_, remove ? "DELETE FROM notes WHERE day = ?1"
                              : "INSERT INTO notes(day, body, changed) VALUES(?1, ?2, ?3) "
                                "ON CONFLICT(day) DO UPDATE SET body = ?2, changed = ?3");
  if (!stmt) {
    if (Error) *Error = LastError(db_);
    return false;
  }
  stmt.BindText(1, DayKey(Day));
  if (!remove) {
    stmt.BindText(2, Text);
    // Seconds since the Unix epoch.
    sqlite3_bind_int64(stmt.get(), 3, static_cast<sqlite3_int64>(std::time(nullptr)));
  }
  // Deleting a day that has no row still finishes with SQLITE_DONE and counts as success.
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
    if (Error) *Error = LastError(db_);
    return false;
  }
  return true;
}

std::vector<QDate> TNotesStore::DaysWithNotes(QDate From, QDate To) const {
  std::vector<QDate> days;
  // BETWEEN includes both From and To.
  TStatement stmt(db_, "SELECT day FROM notes WHERE day BETWEEN ?1 AND ?2 ORDER BY day");
  if (!stmt || !From.isValid() || !To.isValid()) return days;
  stmt.BindText(1, DayKey(From));
  stmt.BindText(2, DayKey(To));
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const QDate day = QDate::fromString(QString::fromUtf8(text), Qt::ISODate);
    // A stored key that does not parse as an ISO date is skipped.
    if (day.isValid()) days.push_back(day);
  }
  return days;
}

}  // namespace calendar
