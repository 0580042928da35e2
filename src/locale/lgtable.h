//===- locale/lgtable.h - Word tables and language-change listeners -*- C++ -*-===//
//
// Every text the program shows is a word of the program-wide word table (Lg()): a 32-bit word id
// mapped to the text of the current interface language.
//
// Stored form. A words text has one "name=value" line per word (lines end with CR LF): the name
// is the id in hexadecimal ("81004792"), the value the word's UTF-8 bytes, each written as two
// symbols of kWordAlphabet (a two-digit base-36 number, the higher digit first). Ids with bit 31
// clear write a line break as the six characters "#13#10" and GetWord turns them back into CR LF;
// ids with bit 31 set (every id the program uses) keep their text exactly as stored, so their
// line breaks are the bytes CR LF themselves and a literal "#13#10" stays literal.
//
// TXW           the pairs (id, stored text) in the order loaded; a lookup finds the first pair.
// TXBI          a named data blob of a language (a stream item); TXBCollection holds them.
// TXLg          a word table: Words, BinaryItems, NotifyChanges. LoadWords skips lines whose
//               name is not hexadecimal or is 0, and ids already present (the first text stays).
//
// Language-change listeners: a program-wide list of (procedure, component) pairs, called in
// registration order after every change of the program-wide table (TXLg::NotifyAll) unless
// notification is suspended (the language-loading mark). The first listener that raises ends the
// pass; its error is swallowed. A listener may add or remove listeners while it runs: the pass
// calls only the pairs that existed when it started and skips pairs removed meanwhile.
//
// Owner: the program-wide table is made on first use of Lg() and freed by FreeLanguageTable()
// at the program's end; other tables belong to whoever made them. Threads: main thread only (the
// table, the listener list and the suspension flag are not locked). Failure: GetWord of a missing
// id answers an empty text; a stored text with a symbol outside the alphabet or a pair above 255
// ends the word there; LoadWords answers false only when the stream cannot be read.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/component.h"
#include "framework/lists.h"
#include "persistence/streamobject.h"

// The 36 digit symbols of the stored form, in digit order.
inline constexpr std::string_view kWordAlphabet = "K7P2XQ9WM4TBZ0RC5NV8JDF1YLH3GSO6AEIU";
// The line break that ids with bit 31 clear store in place of CR LF.
inline constexpr std::string_view kStoredLineBreak = "#13#10";
// Word 1 holds the language id of the loaded words in decimal; word 2 its ISO 639 code.
inline constexpr uint32_t kWordLgID = 1;
inline constexpr uint32_t kWordLgIso = 2;

// Bytes <-> stored symbols (no line-break rule).
std::string EncodeStoredBytes(std::string_view Bytes);
// Decodes pairs of symbols; stops at the first pair that is not a byte of the alphabet (an odd
// last symbol is ignored). Answers false when it stopped early.
bool DecodeStoredBytes(std::string_view Stored, std::string& Bytes);
// A word's text in its stored form under Id: for ids with bit 31 clear every CR LF becomes
// "#13#10" first.
std::string EncodeWord(uint32_t Id, std::string_view Text);
// The inverse, as GetWord decodes.
std::string DecodeWord(uint32_t Id, std::string_view Stored);

// The word table's pairs: word id -> stored text.
class TXW : public TXLitePairs<uint32_t, std::string> {
 public:
  // The stored text of the first pair with Id, or nullptr.
  const std::string* Find(uint32_t Id) const;
};

class TXBI : public TXStreamItem {
  X_CLASS(TXBI, TXStreamItem)
};

class TXBCollection : public TXLocalizedCollection<TXBI> {
  X_CLASS(TXBCollection, TCollection)
};

class TXLg : public TXPersistent {
  X_CLASS(TXLg, TXPersistent)
 public:
  TXW Words;
  TXOwn<TXBCollection> BinaryItems;
  bool NotifyChanges = true;

  void Init() override;
  void DoClear() override;  // empties words and blobs; notifies nobody
  bool IsEmpty() const override { return Words.Count() == 0 && BinaryItems->Count() == 0; }
  // From another table: its words and blobs replace this one's; the program-wide table then
  // notifies (when NotifyChanges is set).
  bool AssignFrom(TObject* Source) override;

  // Reads a words text from Stream (from its start when Rewind, else from its position) and adds
  // its pairs; a byte-order mark chooses UTF-8 or UTF-16, otherwise the bytes are taken as they
  // are. Then, on the program-wide table with NotifyChanges set, NotifyAll.
  bool LoadWords(TStream* Stream, bool Rewind);
  // Adds a word given as text (encoded by EncodeWord); answers false when Id is 0 or present.
  bool AddWord(uint32_t Id, std::string_view Text);
  // Writes every pair as "XXXXXXXX=stored" + CR LF (eight upper-case hex digits) at Stream's
  // position.
  bool SaveWords(TStream* Stream) const;

  // The decoded word; empty when the id is missing.
  std::string GetWord(uint32_t Id) const;
  // The same, answering whether the id is present.
  bool FindWord(uint32_t Id, std::string& Text) const;
  // Word 1 as a decimal number; 0 when missing or not a number.
  int32_t GetLgID() const;
  // GetLgID as four lower-case hexadecimal digits: "0009", "041a".
  std::string GetLgCode() const;

  // Appends a blob: a new item named Name whose holder gets DataClass and the whole of Data.
  TXBI* AddBinaryItem(const std::string& DataClass, TStream* Data, const std::string& Name);

  // Runs the language-change listeners (see the file comment).
  static void NotifyAll();
  // Whether this is the program-wide table.
  bool IsProgramTable() const;
};

// The program-wide word table, made on first use; FreeLanguageTable frees it (program end,
// tests), the next Lg() makes a new one.
TXLg* Lg();
void FreeLanguageTable();
// The word of the program-wide table.
inline std::string LgWord(uint32_t Id) {
  return Lg()->GetWord(Id);
}

// The program-wide default language id (9, English, when the program starts); the offered
// languages list it first.
uint32_t DefaultLanguageID();
void SetDefaultLanguageID(uint32_t LgID);

// ---------------------------------------------------------------------------------------------
// Language-change listeners.

using TXLanguageProc = void (*)(TComponent* Component);

namespace xlg {
template <class C, void (C::*Method)()>
void CallMethod(TComponent* Component) {
  (static_cast<C*>(Component)->*Method)();
}
template <class M>
struct MethodClass;
template <class C>
struct MethodClass<void (C::*)()> {
  using Type = C;
};
}  // namespace xlg

// A listener procedure that calls a component's method without arguments, e.g.
// AddLanguageListener(LanguageMethod<&TXSetupData::InitializeLg>(), this). One procedure per
// method, so it compares equal for RemoveLanguageListener.
template <auto Method>
constexpr TXLanguageProc LanguageMethod() {
  using C = typename xlg::MethodClass<decltype(Method)>::Type;
  static_assert(std::is_base_of_v<TComponent, C>, "a listener method belongs to a component");
  return &xlg::CallMethod<C, Method>;
}

// Appends the pair and calls Proc(Component) at once unless notification is suspended. A pair
// already registered is neither added again nor called. An exception from the immediate call is
// swallowed.
void AddLanguageListener(TXLanguageProc Proc, TComponent* Component);
// Removes the pair (also while a pass runs: it is not called any more).
void RemoveLanguageListener(TXLanguageProc Proc, TComponent* Component);
// Sets the suspension flag (the language-loading mark).
void SuspendLanguageNotify();
// Clears it; with Notify, then runs the listeners.
void ResumeLanguageNotify(bool Notify);
bool LanguageNotifySuspended();
int LanguageListenerCount();
