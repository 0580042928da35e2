//===- product/notesstore.h - The notes of Tervik Calendar, kept in SQLite -*- C++ -*-===//
//
// One note per day in one SQLite database file, by default
//   $XDG_DATA_HOME/tervik/calendar.db
// with the table notes(day TEXT PRIMARY KEY, body TEXT NOT NULL, changed INTEGER NOT NULL):
// day is the ISO date "YYYY-MM-DD", body the note as UTF-8, changed the Unix time of the last
// write. A note that becomes empty is deleted, so every row is a day with a note.
//
// Every write is one autocommit statement with bound parameters; the text of a note never
// becomes part of an SQL statement. A file that is not a database (or a newer schema that
// cannot be read) is reported and left as it is: Open fails, nothing is written over it.
//
// Threads: one thread (the main thread) per store. Failure: Open answers nullptr and the
// error text; Save answers false and the error text; reads answer empty results.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>
#include <QString>

#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace calendar {

class TNotesStore {
 public:
  // The default database file: $XDG_DATA_HOME/tervik/calendar.db (folder created on demand).
  static std::string DefaultPath();
  // Opens (creating) the database; nullptr with *Error set when it cannot be used.
  static std::unique_ptr<TNotesStore> Open(const std::string& Path, QString* Error);
  ~TNotesStore();
  TNotesStore(const TNotesStore&) = delete;
  TNotesStore& operator=(const TNotesStore&) = delete;

  const std::string& Path() const { return path_; }

  // The note of a day; empty when there is none.
  QString Note(QDate Day) const;
  // Stores the note of a day (an empty or blank text deletes it); false with *Error on failure.
  bool Save(QDate Day, const QString& Text, QString* Error);
  // The days in [From, To] that have a note, in date order.
  std::vector<QDate> DaysWithNotes(QDate From, QDate To) const;

 private:
  TNotesStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

}  // namespace calendar
