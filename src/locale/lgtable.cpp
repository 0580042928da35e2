/*
 * Keeps word tables as ids mapped to text stored as base-36 symbol pairs, loads and saves them as
 * "name=value" lines, and runs program-wide language-change listeners. Encoding and decoding go
 * through DigitTable and kWordAlphabet, with bit 31 of the id choosing whether CR LF is swapped
 * for kStoredLineBreak. LoadWords and AddWord fill TXLg::Words, and GetWord decodes on lookup, so
 * Words always holds stored text. Changes to the table reached through Lg() end in NotifyAll,
 * which walks the listener list; SuspendLanguageNotify and ResumeLanguageNotify gate it.
 */
#include "locale/lgtable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <unordered_set>
#include <vector>

#include "framework/strutil.h"

X_CLASS_IMPL(TXBI);
X_CLASS_IMPL(TXBCollection);
X_CLASS_IMPL(TXLg);

// ---------------------------------------------------------------------------------------------
// The stored form.

namespace {

constexpr int kBase = 36;
static_assert(kWordAlphabet.size() == kBase);

// Symbol -> digit, -1 for bytes outside the alphabet.
const std::array<int8_t, 256>& DigitTable() {
  // Built once, on the first call; every byte not in the alphabet stays -1, so DecodeStoredBytes
  // can reject it with one lookup.
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t;
    t.fill(-1);
    for (size_t i = 0; i < kWordAlphabet.size(); ++i)
      t[static_cast<uint8_t>(kWordAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

bool Bit31(uint32_t id) {
  return (id & 0x80000000u) != 0;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string EncodeStoredBytes(std::string_view Bytes) {
  std::string out;
  out.reserve(Bytes.size() * 2);
  for (char c : Bytes) {
    unsigned b = static_cast<uint8_t>(c);
    // Byte 65 ('A') becomes kWordAlphabet[1] then kWordAlphabet[29], because 65 = 1 * 36 + 29.
    // Every byte gives exactly two symbols, so the output is twice the input's length.
    out += kWordAlphabet[b / kBase];
    out += kWordAlphabet[b % kBase];
  }
  return out;
}

bool DecodeStoredBytes(std::string_view Stored, std::string& Bytes) {
  const auto& digits = DigitTable();
  Bytes.clear();
  Bytes.reserve(Stored.size() / 2);
  size_t i = 0;
  // Two digits can reach 35 * 36 + 35 = 1295, so a pair above 255 is rejected. On a bad pair,
  // Bytes keeps what was decoded before it.
  for (; i + 1 < Stored.size(); i += 2) {
    int high = digits[static_cast<uint8_t>(Stored[i])];
    int low = digits[static_cast<uint8_t>(Stored[i + 1])];
    if (high < 0 || low < 0) return false;
    int value = high * kBase + low;
    if (value > 255) return false;
    Bytes += static_cast<char>(value);
  }
  // An odd length leaves i at size - 1 and answers false; an empty input answers true with empty
  // Bytes.
  return i == Stored.size();
}

std::string EncodeWord(uint32_t Id, std::string_view Text) {
  if (Bit31(Id)) return EncodeStoredBytes(Text);
  return EncodeStoredBytes(ReplaceAll(Text, "\r\n", kStoredLineBreak));
}

std::string DecodeWord(uint32_t Id, std::string_view Stored) {
  std::string bytes;
  // The result of DecodeStoredBytes is ignored: a bad or odd input yields the bytes decoded up to
  // that point.
  DecodeStoredBytes(Stored, bytes);
  if (Bit31(Id)) return bytes;
  return ReplaceAll(bytes, kStoredLineBreak, "\r\n");
}

const std::string* TXW::Find(uint32_t Id) const {
  int at = IndexOfKey(Id);
  return at < 0 ? nullptr : &(*this)[at].Value;
}

// ---------------------------------------------------------------------------------------------
// The program-wide table and default language.

namespace {
TXLg*& ProgramTable() {
  static TXLg* table = nullptr;
  return table;
}
uint32_t& DefaultId() {
  static uint32_t id = 9;
  return id;
}
}  // namespace

TXLg* Lg() {
  TXLg*& table = ProgramTable();
  // Made lazily; after FreeLanguageTable clears the slot, the next call makes a fresh, empty
  // table.
  if (!table) table = CreateInstance<TXLg>();
  return table;
}

void FreeLanguageTable() {
  // std::exchange clears the slot before the object is freed, so IsProgramTable already answers
  // false while it is being freed.
  FreeObject(std::exchange(ProgramTable(), nullptr));
}

uint32_t DefaultLanguageID() {
  return DefaultId();
}
void SetDefaultLanguageID(uint32_t LgID) {
  DefaultId() = LgID;
}

// ---------------------------------------------------------------------------------------------
// TXLg.

void TXLg::Init() {
  inherited::Init();
  BinaryItems = New<TXBCollection>();
}

void TXLg::DoClear() {
  inherited::DoClear();
  Words.Clear();
  BinaryItems->ClearItems();
}

bool TXLg::IsProgramTable() const {
  return ProgramTable() == this;
}

bool TXLg::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXLg*>(Source);
  if (!source) return inherited::AssignFrom(Source);
  // A self-assignment copies nothing but still notifies, just as a real copy does.
  if (source != this) {
    Words = source->Words;
    BinaryItems->Assign(source->BinaryItems.get());
  }
  if (NotifyChanges && IsProgramTable()) NotifyAll();
  return true;
}

namespace {

// The whole remaining stream as UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 (either
// order, chosen by its mark) is converted; anything else is taken as it is.
bool ReadText(TStream* stream, std::string& text) {
  int64_t pos = stream->Position();
  int64_t size = stream->Size();
  if (pos < 0 || size < 0) return false;
  // Reads from the current position to the end; a position past the end gives an empty text, which
  // is not an error.
  text.assign(static_cast<size_t>(std::max<int64_t>(0, size - pos)), '\0');
  if (!text.empty() && !stream->ReadBuffer(text.data(), static_cast<int64_t>(text.size())))
    return false;
  auto starts = [&](std::string_view bom) { return text.compare(0, bom.size(), bom) == 0; };
  if (starts("\xEF\xBB\xBF")) {
    text.erase(0, 3);
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    // FF FE is the little-endian mark. The bytes 41 00 then give 0x0041. An odd trailing byte is
    // dropped.
    bool little = text[0] == '\xFF';
    std::u16string wide;
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
      uint8_t a = static_cast<uint8_t>(text[i]), b = static_cast<uint8_t>(text[i + 1]);
      wide += static_cast<char16_t>(little ? (a | b << 8) : (b | a << 8));
    }
    text = Utf16ToUtf8(wide);
  }
  return true;
}

// A line's name as a hexadecimal number of 32 bits ("$" + name); nullopt when it is not one.
std::optional<uint32_t> ParseHexName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  uint32_t value = 0;
  // from_chars with base 16 accepts no "0x" prefix, sign or spaces. A name longer than 32 bits
  // ("100000000") is out of range and answers nullopt.
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, 16);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

}  // namespace

bool TXLg::LoadWords(TStream* Stream, bool Rewind) {
  if (!Stream) return false;
  if (Rewind && !Stream->SetPosition(0)) return false;
  std::string text;
  if (!ReadText(Stream, text)) return false;
  std::unordered_set<uint32_t> present;
  // Seeded with the ids already in the table, so a loaded line never overrides an existing word
  // and a second load only adds new ids.
  for (const auto& pair : Words) present.insert(pair.Key);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end;
    // A line may end in CR LF, in a lone LF, or in a lone CR; each counts as one break.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    // Only the first '=' separates name from value, so a value may contain '='. The value is kept
    // in its stored form; GetWord decodes it later.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::optional<uint32_t> id = ParseHexName(line.substr(0, eq));
    if (!id || *id == 0 || !present.insert(*id).second) continue;
    Words.Add({*id, std::string(line.substr(eq + 1))});
  }
  if (NotifyChanges && IsProgramTable()) NotifyAll();
  return true;
}

bool TXLg::AddWord(uint32_t Id, std::string_view Text) {
  if (Id == 0 || Words.Find(Id)) return false;
  Words.Add({Id, EncodeWord(Id, Text)});
  return true;
}

bool TXLg::SaveWords(TStream* Stream) const {
  std::string text;
  for (const auto& pair : Words) {
    char name[16];
    // %08X pads to eight upper-case digits (id 1 gives "00000001"), which ParseHexName reads back.
    // Values are written verbatim, because Words already holds stored text.
    std::snprintf(name, sizeof name, "%08X", pair.Key);
    text += name;
    text += '=';
    text += pair.Value;
    text += "\r\n";
  }
  // A null Stream answers false only after the text has been built; nothing is written.
  return Stream && Stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

bool TXLg::FindWord(uint32_t Id, std::string& Text) const {
  const std::string* stored = Words.Find(Id);
  if (!stored) {
    Text.clear();
    return false;
  }
  Text = DecodeWord(Id, *stored);
  return true;
}

std::string TXLg::GetWord(uint32_t Id) const {
  std::string text;
  FindWord(Id, text);
  return text;
}

int32_t TXLg::GetLgID() const {
  std::optional<int64_t> n = ParseInt64(Trim(GetWord(kWordLgID)));
  // Values outside int32 count as missing, just like a missing or non-numeric word.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return 0;
  return static_cast<int32_t>(*n);
}

std::string TXLg::GetLgCode() const {
  char code[16];
  // %04x is a minimum width: 1050 gives "041a", and a negative id, cast to uint32_t, gives eight
  // digits (-1 gives "ffffffff").
  std::snprintf(code, sizeof code, "%04x", static_cast<uint32_t>(GetLgID()));
  return code;
}

TXBI* TXLg::AddBinaryItem(const std::string& DataClass, TStream* Data, const std::string& Name) {
  TXBI* item = BinaryItems->Add();
  item->Name = Name;
  if (Data) item->Data->LoadFromStream(DataClass, Data);
  // Set after the load, so the item carries DataClass even when Data is null and nothing was
  // loaded.
  item->Data->DataClass = DataClass;
  return item;
}

// ---------------------------------------------------------------------------------------------
// Language-change listeners.

namespace {

struct TXListener {
  TXLanguageProc Proc;
  TComponent* Component;
  // Set instead of erasing, so a running pass keeps valid indices; Compact erases such entries
  // later.
  bool Removed;
};

struct TXListenerList {
  std::vector<TXListener> items;
  int passes = 0;  // passes running (nested passes count too)
  bool suspended = false;

  // Removed entries never match, so a pair can be registered again after removal while the old
  // entry awaits compaction.
  int IndexOf(TXLanguageProc proc, TComponent* component) const {
    for (size_t i = 0; i < items.size(); ++i)
      if (!items[i].Removed && items[i].Proc == proc && items[i].Component == component)
        return static_cast<int>(i);
    return -1;
  }
  void Compact() {
    // Erasing is deferred while any pass (nested ones included) is running, so no pass's indices
    // shift under it.
    if (passes == 0) std::erase_if(items, [](const TXListener& l) { return l.Removed; });
  }
};

TXListenerList& Listeners() {
  static TXListenerList list;
  return list;
}

}  // namespace

void TXLg::NotifyAll() {
  TXListenerList& list = Listeners();
  if (list.suspended) return;
  // The count is fixed at the start, so entries appended by listeners during this pass are not
  // called by it.
  const size_t count = list.items.size();
  ++list.passes;
  try {
    for (size_t i = 0; i < count; ++i) {
      TXListener l = list.items[i];  // copied: a listener may add (and so move) entries
      if (!l.Removed) l.Proc(l.Component);
    }
  } catch (...) {
    // The first listener that raises ends the pass; the error goes no further.
  }
  // Reached on both the normal and the exception path, so the pass counter always comes back down
  // before compaction.
  --list.passes;
  list.Compact();
}

void AddLanguageListener(TXLanguageProc Proc, TComponent* Component) {
  TXListenerList& list = Listeners();
  if (!Proc || list.IndexOf(Proc, Component) >= 0) return;
  // Registered before the immediate call, so a listener that raises stays registered.
  list.items.push_back({Proc, Component, false});
  if (list.suspended) return;
  try {
    Proc(Component);
  } catch (...) {
    // As in a pass: a listener's error goes no further.
  }
}

void RemoveLanguageListener(TXLanguageProc Proc, TComponent* Component) {
  TXListenerList& list = Listeners();
  int at = list.IndexOf(Proc, Component);
  if (at < 0) return;
  // Only marked; a pass running at this moment reads the copied flag at its next entry and skips
  // the pair.
  list.items[static_cast<size_t>(at)].Removed = true;
  list.Compact();
}

void SuspendLanguageNotify() {
  Listeners().suspended = true;
}

void ResumeLanguageNotify(bool Notify) {
  // Changes made while suspended are not replayed unless Notify is set.
  Listeners().suspended = false;
  if (Notify) TXLg::NotifyAll();
}

bool LanguageNotifySuspended() {
  return Listeners().suspended;
}

int LanguageListenerCount() {
  const auto& items = Listeners().items;
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const TXListener& l) { return !l.Removed; }));
}
