// The notes store: real SQLite files in the sandbox.
#include "product/notesstore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run.h"
#include "support/sandbox.h"

namespace calendar {
namespace {

// Every call for the same sandbox gives the same file path, so a test can close a store and open
// the same database again.
std::string DbIn(const testsupport::TempDir& dir) {
  return (dir.Path() / "calendar.db").string();
}

// Notes are saved through one store, which closes at the end of the inner block, and are then read
// through a second store on the same file. The texts are non-ASCII letters with a character beyond
// the BMP, line breaks with leading blanks, SQL-like text and printf/Qt placeholders. Each must
// come back unchanged.
TEST(NotesStore, NotesComeBackExactlyAfterReopening) {
  testsupport::TempDir dir;
  const struct {
    QDate day;
    QString text;
  } notes[] = {
      {QDate(2026, 12, 24), QStringLiteral("Gifts for Ana")},
      {QDate(2026, 12, 31), QString::fromUtf8("Bilje\u0161ka: \u010d\u0107\u017e\u0161\u0111 \U0001F4C5")},
      {QDate(2027, 1, 1), QStringLiteral("first line\nsecond line\n\n  indented")},
      {QDate(2027, 1, 2), QStringLiteral("'); DROP TABLE notes; --")},
      {QDate(1999, 2, 28), QStringLiteral("quote \" and percent %1 %s")},
  };
  {
    QString error;
    auto store = TNotesStore::Open(DbIn(dir), &error);
    ASSERT_NE(store, nullptr) << error.toStdString();
    // ASSERT inside the loop stops the test at the first note that fails to save.
    for (const auto& note : notes) ASSERT_TRUE(store->Save(note.day, note.text, &error));
  }
  QString error;
  auto store = TNotesStore::Open(DbIn(dir), &error);
  ASSERT_NE(store, nullptr) << error.toStdString();
  // The day is streamed so a failure names the note that differs.
  for (const auto& note : notes) EXPECT_EQ(store->Note(note.day), note.text) << note.day.toString().toStdString();
  // A day with no note reads back as an empty QString.
  EXPECT_EQ(store->Note(QDate(2026, 12, 25)), QString());
  // Only the days inside the range, in date order.
  const std::vector<QDate> expected = {QDate(2026, 12, 24), QDate(2026, 12, 31), QDate(2027, 1, 1)};
  // Both ends of the range count: 2026-12-24 and 2027-01-01 are listed, while 2027-01-02 and
  // 1999-02-28 fall outside it.
  EXPECT_EQ(store->DaysWithNotes(QDate(2026, 12, 24), QDate(2027, 1, 1)), expected);
}

// A second Save on the same day replaces the text rather than adding a row. A text of only spaces,
// newlines and tabs removes the note, so the day also drops out of DaysWithNotes.
TEST(NotesStore, ANewTextReplacesTheNoteAndABlankOneDeletesIt) {
  testsupport::TempDir dir;
  QString error;
  auto store = TNotesStore::Open(DbIn(dir), &error);
  ASSERT_NE(store, nullptr);
  const QDate day(2026, 6, 1);
  ASSERT_TRUE(store->Save(day, "first", &error));
  ASSERT_TRUE(store->Save(day, "second", &error));
  EXPECT_EQ(store->Note(day), "second");
  // A range from a day to the same day holds just that day.
  EXPECT_EQ(store->DaysWithNotes(day, day), std::vector<QDate>{day});
  ASSERT_TRUE(store->Save(day, " \n\t ", &error));
  EXPECT_EQ(store->Note(day), QString());
  EXPECT_TRUE(store->DaysWithNotes(day, day).empty());
}

// Open must return null with a message for a file that is not SQLite. The file's bytes are
// compared afterwards to show it was neither rewritten nor truncated.
TEST(NotesStore, AFileThatIsNoDatabaseIsReportedAndLeftAsItIs) {
  testsupport::TempDir dir;
  const std::string path = DbIn(dir);
  const std::string bytes(4096, 'x');
  testsupport::WriteFileBytes(path, "not a database\n" + bytes);
  QString error;
  EXPECT_EQ(TNotesStore::Open(path, &error), nullptr);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(testsupport::ReadFileBytes(path), "not a database\n" + bytes);
}

TEST(NotesStore, TheDefaultFileLiesInTheUsersDataFolder) {
  // The expected path is XDG_DATA_HOME from the test environment followed by tervik/calendar.db.
  const std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/tervik/calendar.db";
  EXPECT_EQ(TNotesStore::DefaultPath(), expected);
  // DefaultPath must also have created the folder the file goes in.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(expected).parent_path()));
}

}  // namespace
}  // namespace calendar
