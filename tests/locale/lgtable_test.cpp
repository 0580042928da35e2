// Word tables: the stored form, the line-break rule by bit 31, loading words texts, the language
// id of a table, and the language-change listeners.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "lgfixtures.h"
#include "locale/lgtable.h"

namespace {

using namespace lgtest;

constexpr uint32_t kSet = 0x86003E97;    // bit 31 set, as every id the program uses
constexpr uint32_t kClear = 0x06003E97;  // the same id with bit 31 clear

// ---------------------------------------------------------------------------------------------
// The stored form.

TEST(StoredForm, AlphabetHasThirtySixDistinctPrintableSymbols) {
  // The alphabet must have 36 symbols because each byte is stored as two base-36 digits: 36 × 36 =
  // 1296 pairs cover 0..255, and the pairs above 255 are left for the decoder to reject.
  ASSERT_EQ(kWordAlphabet.size(), 36u);
  // A set drops repeats, so a size of 36 here proves that no symbol occurs twice.
  std::set<char> seen(kWordAlphabet.begin(), kWordAlphabet.end());
  EXPECT_EQ(seen.size(), 36u);
  // Each symbol must lie above space and below 0x7f, so a stored form holds no blank, control or
  // line-break byte that could split a words-text line.
  for (char c : kWordAlphabet) {
    EXPECT_GT(c, ' ');
    EXPECT_LT(c, 0x7f);
    EXPECT_NE(c, '=');  // the words text's separator
  }
}

TEST(StoredForm, EachByteIsTwoDigitsOfTheAlphabetHigherFirst) {
  // 0x00 -> digits 0,0; 0x25 = 37 -> 1,1; 0xFF = 255 = 7*36 + 3 -> 7,3.
  std::string expected{kWordAlphabet[0], kWordAlphabet[0], kWordAlphabet[1],
                       kWordAlphabet[1], kWordAlphabet[7], kWordAlphabet[3]};
  // The length argument is needed because the literal starts with a NUL byte; without it the
  // string would be empty. Each byte v becomes the digits v / 36 and v % 36.
  EXPECT_EQ(EncodeStoredBytes(std::string("\x00\x25\xFF", 3)), expected);
  std::string all;
  // All 256 byte values, NUL and 0xFF included, must survive encoding followed by decoding.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string back;
  EXPECT_TRUE(DecodeStoredBytes(EncodeStoredBytes(all), back));
  EXPECT_EQ(back, all);
}

// DecodeStoredBytes fills its output pair by pair and stops at the first pair that is not a byte.
// It returns false in that case, or when a single symbol is left over, and keeps the bytes decoded
// before that point.
TEST(StoredForm, DecodingStopsAtWhatIsNotAByte) {
  struct Case {
    std::string stored;
    std::string bytes;
    bool complete;
  };
  // Each one-byte string encodes to two alphabet symbols, so concatenating them gives well-formed
  // stored text.
  const std::string a = EncodeStoredBytes("A"), b = EncodeStoredBytes("B");
  const std::string above255{kWordAlphabet[7], kWordAlphabet[4]};  // 7*36 + 4 = 256
  const Case cases[] = {
      {a + b, "AB", true},
      {a + "=" + "K" + b, "A", false},  // a symbol outside the alphabet
      {a + above255 + b, "A", false},
      {a + b + kWordAlphabet[0], "AB", false},  // an odd last symbol
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string bytes;
    // Both the result and the partial output are checked, because an incomplete decode still hands
    // back what came before the bad pair.
    EXPECT_EQ(DecodeStoredBytes(c.stored, bytes), c.complete);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// The "#13#10" rule: a table of text, id, stored bytes, and the text GetWord answers.
TEST(StoredForm, LineBreaksFollowBit31BothWays) {
  struct Case {
    uint32_t id;
    std::string text;         // what AddWord gets
    std::string storedBytes;  // the bytes behind the stored symbols
    std::string word;         // what GetWord answers
  };
  const Case cases[] = {
      // Bit 31 set: the text is kept exactly, line breaks are the bytes CR LF.
      {kSet, "a\r\nb", "a\r\nb", "a\r\nb"},
      {kSet, "a#13#10b", "a#13#10b", "a#13#10b"},
      // Bit 31 clear: a line break is stored as "#13#10" and read back as CR LF.
      {kClear, "a\r\nb", "a#13#10b", "a\r\nb"},
      {kClear, "x\r\n\r\ny", "x#13#10#13#10y", "x\r\n\r\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.text);
    // Each case uses a fresh table because AddWord refuses an id that is already present.
    TXOwn<TXLg> lg = New<TXLg>();
    // AddWord returns false for a repeated id or id 0, so a failure here would leave nothing to
    // look up.
    ASSERT_TRUE(lg->AddWord(c.id, c.text));
    std::string bytes;
    // Words.Find yields the stored symbol text for the id; decoding it shows the raw bytes the
    // table keeps, as opposed to what GetWord reconstructs.
    ASSERT_TRUE(DecodeStoredBytes(*lg->Words.Find(c.id), bytes));
    EXPECT_EQ(bytes, c.storedBytes);
    EXPECT_EQ(lg->GetWord(c.id), c.word);
  }
}

TEST(StoredForm, TheSameStoredTextReadsDifferentlyUnderEitherId) {
  // One words text holding "#13#10" under both ids: only the id with bit 31 clear breaks.
  std::string stored = EncodeStoredBytes("one#13#10two");
  // A words text has one "name=stored" line per word, with the name as eight hex digits and lines
  // ending in CR LF.
  std::string text = "86003E97=" + stored + "\r\n06003E97=" + stored + "\r\n";
  TXOwn<TXLg> lg = New<TXLg>();
  // The second argument true makes LoadWords read from the start of the stream instead of its
  // current position.
  ASSERT_TRUE(lg->LoadWords(Stream(text).get(), true));
  EXPECT_EQ(lg->GetWord(kSet), "one#13#10two");
  EXPECT_EQ(lg->GetWord(kClear), "one\r\ntwo");
}

// ---------------------------------------------------------------------------------------------
// Loading words texts.

TEST(LoadWords, SkipsBadNamesZeroAndRepeatedIds) {
  const std::string ok = EncodeStoredBytes("OK"), again = EncodeStoredBytes("again");
  // Only three lines are expected to survive: the first 81004792 line, "1" and "0a". A bad line is
  // skipped rather than failing the load, so LoadWords still returns true.
  std::string text = "81004792=" + ok + "\r\n" +             // kept
                     "8100479G=" + ok + "\r\n" +             // not hexadecimal
                     "00000000=" + ok + "\r\n" +             // id 0
                     "=" + ok + "\r\n" +                     // no name
                     "no separator\r\n" +                    //
                     "81004792=" + again + "\r\n" +          // repeated: the first text stays
                     "123456789=" + ok + "\r\n" +            // more than 32 bits
                     "1=" + EncodeStoredBytes("9") + "\n" +  // short names parse; LF alone
                     "0a=" + EncodeStoredBytes("ten");       // lower case; no final break
  TXOwn<TXLg> lg = New<TXLg>();
  ASSERT_TRUE(lg->LoadWords(Stream(text).get(), true));
  ASSERT_EQ(lg->Words.Count(), 3);
  EXPECT_EQ(lg->GetWord(0x81004792), "OK");
  EXPECT_EQ(lg->GetWord(1), "9");
  EXPECT_EQ(lg->GetWord(10), "ten");
  // "123456789" has nine hex digits; the line is dropped entirely instead of being cut down to
  // eight digits, and GetWord answers an empty string for an id the table lacks.
  EXPECT_EQ(lg->GetWord(0x12345678), "");
}

// LoadWords merges into the table. An id that is already present keeps its text, just as a
// repeated id keeps its first text within a single load.
TEST(LoadWords, AddsToWhatIsThereAndKeepsEarlierTexts) {
  TXOwn<TXLg> lg = New<TXLg>();
  lg->AddWord(0x81004792, "OK");
  std::string text = "81004792=" + EncodeStoredBytes("Okay") +
                     "\r\n8100BEF5=" + EncodeStoredBytes("Cancel") + "\r\n";
  ASSERT_TRUE(lg->LoadWords(Stream(text).get(), true));
  EXPECT_EQ(lg->GetWord(0x81004792), "OK");
  EXPECT_EQ(lg->GetWord(0x8100BEF5), "Cancel");
  EXPECT_EQ(lg->Words.Count(), 2);
}

TEST(LoadWords, RewindChoosesWhereReadingStarts) {
  std::string first = "81000001=" + EncodeStoredBytes("first") + "\r\n";
  std::string text = first + "81000002=" + EncodeStoredBytes("second") + "\r\n";
  for (bool rewind : {true, false}) {
    SCOPED_TRACE(rewind);
    TXOwn<TMemoryStream> s = Stream(text);
    // The position is placed at the start of the second line. With rewind false, reading begins
    // there and the first line is never seen.
    s->SetPosition(static_cast<int64_t>(first.size()));
    TXOwn<TXLg> lg = New<TXLg>();
    ASSERT_TRUE(lg->LoadWords(s.get(), rewind));
    EXPECT_EQ(lg->GetWord(0x81000001), rewind ? "first" : "");
    EXPECT_EQ(lg->GetWord(0x81000002), "second");
  }
}

TEST(LoadWords, AByteOrderMarkChoosesTheEncoding) {
  const std::string line = "81004792=" + EncodeStoredBytes("OK") + "\r\n";
  // The lambda widens each byte to a UTF-16 unit, low byte first when little is true. This works
  // because the line contains only ASCII: hex digits, '=', alphabet symbols and CR LF.
  auto utf16 = [&](bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : line) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  for (const std::string& text : {"\xEF\xBB\xBF" + line, utf16(true), utf16(false)}) {
    TXOwn<TXLg> lg = New<TXLg>();
    ASSERT_TRUE(lg->LoadWords(Stream(text).get(), true));
    EXPECT_EQ(lg->GetWord(0x81004792), "OK");
    // A count of 1 shows that the mark itself was not read as part of the first name or as an
    // extra word.
    EXPECT_EQ(lg->Words.Count(), 1);
  }
}

TEST(LoadWords, SavedWordsLoadBackInOrder) {
  TXOwn<TXLg> lg = New<TXLg>();
  lg->AddWord(0x8100BEF5, "Cancel");
  lg->AddWord(2, "hr");
  lg->AddWord(0x86003E97, "Program %s još je pokrenut.\r\nZatvorite ga.");
  // A repeated id and id 0 are both refused, and the first text for id 2 stays.
  EXPECT_FALSE(lg->AddWord(2, "again"));
  EXPECT_FALSE(lg->AddWord(0, "zero"));
  TXOwn<TMemoryStream> s = New<TMemoryStream>();
  ASSERT_TRUE(lg->SaveWords(s.get()));
  std::string text = s->ToString();
  // Saving keeps insertion order and writes names as eight upper-case hex digits with leading
  // zeros, so id 2 becomes "00000002".
  EXPECT_EQ(text.substr(0, 9), "8100BEF5=");
  EXPECT_NE(text.find("\r\n00000002="), std::string::npos);
  TXOwn<TXLg> back = New<TXLg>();
  // Rewinding is required because writing left the stream's position at its end.
  ASSERT_TRUE(back->LoadWords(s.get(), true));
  ASSERT_EQ(back->Words.Count(), 3);
  // Indexing Words follows insertion order, and the reloaded table has the saved order.
  EXPECT_EQ(back->Words[0].Key, 0x8100BEF5u);
  EXPECT_EQ(back->Words[2].Key, 0x86003E97u);
  // The UTF-8 letters and the CR LF in a bit-31 word survive the save and load unchanged.
  EXPECT_EQ(back->GetWord(0x86003E97), "Program %s još je pokrenut.\r\nZatvorite ga.");
}

// ---------------------------------------------------------------------------------------------
// The table's language.

TEST(LanguageId, GetLgIDAndGetLgCode) {
  struct Case {
    const char* word1;  // nullptr: no word 1
    int32_t lgID;
    const char* code;
  };
  // GetLgID reads word kWordLgID as a decimal number, giving 0 when it is absent, empty or not a
  // number. GetLgCode formats the id as four lower-case hex digits: 1050 = 4 × 256 + 26 = 0x41A,
  // which gives "041a".
  const Case cases[] = {
      {"9", 9, "0009"},     {"1050", 1050, "041a"}, {"7", 7, "0007"},
      {nullptr, 0, "0000"}, {"nine", 0, "0000"},    {"", 0, "0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word1 ? c.word1 : "(none)");
    TXOwn<TXLg> lg = New<TXLg>();
    // A null word1 leaves the table without a language word at all.
    if (c.word1) lg->AddWord(kWordLgID, c.word1);
    EXPECT_EQ(lg->GetLgID(), c.lgID);
    EXPECT_EQ(lg->GetLgCode(), c.code);
  }
}

TEST(LanguageTable, ClearAssignAndBinaryItems) {
  TXOwn<TXLg> lg = New<TXLg>();
  lg->AddWord(0x81004792, "OK");
  TXOwn<TMemoryStream> blob = Stream("\x89PNG");
  // AddBinaryItem takes the data class, the stream and the item name, in that order, as the three
  // checks below show.
  TXBI* item = lg->AddBinaryItem(".png", blob.get(), "flag");
  EXPECT_EQ(item->Name, "flag");
  EXPECT_EQ(item->Data->DataClass, ".png");
  EXPECT_EQ(item->Data->DataStream->ToString(), "\x89PNG");
  TXOwn<TXLg> copy = New<TXLg>();
  copy->AddWord(0x8100BEF5, "replaced");
  // Assign replaces rather than merges, so the word added to copy beforehand disappears while the
  // binary items come across.
  copy->Assign(lg.get());
  EXPECT_EQ(copy->GetWord(0x81004792), "OK");
  EXPECT_EQ(copy->GetWord(0x8100BEF5), "");
  ASSERT_EQ(copy->BinaryItems->Count(), 1);
  EXPECT_EQ(copy->BinaryItems->Items(0)->Data->DataStream->ToString(), "\x89PNG");
  // Clear removes the words as well, so GetWord goes back to answering empty.
  lg->Clear();
  EXPECT_TRUE(lg->IsEmpty());
  EXPECT_EQ(lg->GetWord(0x81004792), "");
}

// ---------------------------------------------------------------------------------------------
// Language-change listeners.

class ListenerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every registration is removed before the fixture's recorders are destroyed, so the global
    // list never points at a freed recorder. ResumeLanguageNotify(false) ends any suspension a
    // test left open without running a pass.
    for (auto& r : recorders) RemoveLanguageListener(kRecorderProc, r.get());
    ResumeLanguageNotify(false);
    FreeLanguageTable();
    // A nonzero count here means some test left a listener registered in the global list.
    EXPECT_EQ(LanguageListenerCount(), 0);
  }
  TXRecorder* Recorder(const std::string& name) {
    // The fixture owns each recorder, which keeps it alive until TearDown unregisters it; all
    // recorders write their names into the shared log.
    recorders.push_back(TXOwn<TXRecorder>(CreateInstance<TXRecorder>(&log, name)));
    return recorders.back().get();
  }
  std::vector<std::string> log;
  std::vector<TXOwn<TXRecorder>> recorders;
};

TEST_F(ListenerTest, RegisteringCallsOnceAtOnceUnlessSuspended) {
  AddLanguageListener(kRecorderProc, Recorder("a"));
  // Registering calls the new listener once right away.
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  SuspendLanguageNotify();
  AddLanguageListener(kRecorderProc, Recorder("b"));
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  // Resuming with true runs one full pass in registration order, which gives "a" again and then
  // the "b" whose immediate call was held back.
  ResumeLanguageNotify(true);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b"}));
  // The same pair again is neither added nor called.
  AddLanguageListener(kRecorderProc, recorders[0].get());
  EXPECT_EQ(LanguageListenerCount(), 2);
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(ListenerTest, EveryChangeCallsEachOnceInRegistrationOrder) {
  for (const char* n : {"first", "second", "third"})
    AddLanguageListener(kRecorderProc, Recorder(n));
  // The log is cleared after registration so that only the calls from the change below are
  // counted.
  log.clear();
  const std::string words = "00000001=" + EncodeStoredBytes("9") + "\r\n";
  // Lg() is the program's own table; only changes to it reach the listeners.
  Lg()->LoadWords(Stream(words).get(), true);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
  log.clear();
  TXOwn<TXLg> other = New<TXLg>();
  other->LoadWords(Stream(words).get(), true);  // not the program's table: nobody hears
  EXPECT_TRUE(log.empty());
  Lg()->Assign(other.get());  // assigning into the program's table notifies
  EXPECT_EQ(log.size(), 3u);
  log.clear();
  // NotifyChanges false on the program's table silences both LoadWords and Assign.
  Lg()->NotifyChanges = false;
  Lg()->LoadWords(Stream(words).get(), true);
  Lg()->Assign(other.get());
  EXPECT_TRUE(log.empty());
}

TEST_F(ListenerTest, SuspendedPassesCallNobodyAndResumingWithoutNotifyStaysQuiet) {
  AddLanguageListener(kRecorderProc, Recorder("a"));
  log.clear();
  SuspendLanguageNotify();
  EXPECT_TRUE(LanguageNotifySuspended());
  // While notifications are suspended, neither an explicit pass nor a change to the program's
  // table calls anyone.
  TXLg::NotifyAll();
  Lg()->LoadWords(Stream("").get(), true);
  // Resuming with false does not make up for the passes that were missed.
  ResumeLanguageNotify(false);
  EXPECT_FALSE(LanguageNotifySuspended());
  EXPECT_TRUE(log.empty());
  TXLg::NotifyAll();
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(ListenerTest, TheFirstListenerThatRaisesEndsThePass) {
  AddLanguageListener(kRecorderProc, Recorder("a"));
  TXRecorder* b = Recorder("b");
  b->Raise = true;
  AddLanguageListener(kRecorderProc, b);  // its immediate call raises: swallowed
  AddLanguageListener(kRecorderProc, Recorder("c"));
  log.clear();
  // The exception from b is caught inside NotifyAll. It ends that pass, so c is not called.
  EXPECT_NO_THROW(TXLg::NotifyAll());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  b->Raise = false;
  log.clear();
  TXLg::NotifyAll();  // the next pass runs everybody again
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ListenerTest, RemovalAndRegistrationDuringAPass) {
  TXRecorder* a = Recorder("a");
  TXRecorder* b = Recorder("b");
  TXRecorder* c = Recorder("c");
  TXRecorder* late = Recorder("late");
  for (TXRecorder* r : {a, b, c}) AddLanguageListener(kRecorderProc, r);
  // a removes c and registers another listener: c is skipped, the newcomer runs only at once.
  a->OnUpdate = [&] {
    RemoveLanguageListener(kRecorderProc, c);
    AddLanguageListener(kRecorderProc, late);
  };
  log.clear();
  TXLg::NotifyAll();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "late", "b"}));
  a->OnUpdate = nullptr;
  log.clear();
  TXLg::NotifyAll();
  // In the next pass late runs last, because it was appended after the existing listeners.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late"}));
  EXPECT_EQ(LanguageListenerCount(), 3);
}

TEST_F(ListenerTest, MethodProceduresCompareByMethodAndComponent) {
  TXRecorder* a = Recorder("a");
  AddLanguageListener(kRecorderProc, a);
  AddLanguageListener(kRecorderProc, Recorder("b"));
  // A procedure built from the same member function compares equal to kRecorderProc, so the two
  // are interchangeable for registration and removal.
  EXPECT_EQ(LanguageMethod<&TXRecorder::UpdateTexts>(), kRecorderProc);
  // Removal matches the component as well as the procedure, so b, registered with the same
  // procedure, stays.
  RemoveLanguageListener(kRecorderProc, a);
  log.clear();
  TXLg::NotifyAll();
  EXPECT_EQ(log, std::vector<std::string>{"b"});
}

TEST(DefaultLanguage, IsEnglishUntilChanged) {
  EXPECT_EQ(DefaultLanguageID(), 9u);
  SetDefaultLanguageID(7);
  EXPECT_EQ(DefaultLanguageID(), 7u);
  // The default is a global value, so it is set back to 9 for the tests that follow.
  SetDefaultLanguageID(9);
}

}  // namespace
