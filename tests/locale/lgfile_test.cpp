// Language files: the layout the language filer writes, whole reads and header reads, the
// identity check, damaged files, blobs, header lists and the "Languages" group.
#include <gtest/gtest.h>

#include <string>

#include "lgfixtures.h"
#include "locale/lgfile.h"
#include "persistence/xmldoc.h"

namespace {

using namespace lgtest;

// BuildLanguageFile also adds word 1 holding the text of LgID ("9"), so this language stores three
// words.
const TLanguage kEnglish{"English", 9, 111, 510, {{2, "en"}, {0x81004792, "OK"}}};

// The bytes are wrapped in a memory stream and loaded through the language filer into into. The
// part argument picks a header-only read or a whole read. On failure, GetErrorCode holds the
// reason.
bool Load(const std::string& file, TXLgHeader* into, int32_t part) {
  TXOwn<TMemoryStream> s = Stream(file);
  return LoadObject(s.get(), TXLgFiler::StaticClass(), into, false, nullptr, {}, part);
}

// The expected layout is one group "Language" with one header of three entries, read back by
// position 0, 1 and 2: the project document, the index, and the words text.
TEST(LgFile, TheFilerWritesTheDocumentedLayout) {
  std::string file = BuildLanguageFile(kEnglish);
  TXOwn<TMemoryStream> s = Stream(file);
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, s.get()));
  EXPECT_TRUE(c->Complete());
  EXPECT_EQ(c->FormatVersion, 1);
  EXPECT_EQ(c->Kind, 100u);
  EXPECT_EQ(c->Project, 111u);
  EXPECT_EQ(c->ProjectVersion, 510u);
  EXPECT_EQ(c->Extra1, 0u);
  EXPECT_EQ(c->Extra2, 0u);
  EXPECT_EQ(c->Title, "Language");
  ASSERT_EQ(c->Groups()->Count(), 1);
  TXRGroupObject* g = c->Groups()->Items(0);
  EXPECT_EQ(g->Name, "Language");
  EXPECT_EQ(g->GroupId, 1);
  EXPECT_EQ(g->DataSize, 0u);
  ASSERT_EQ(g->Headers.Count(), 1);
  TXRHeaderObject* h = g->Headers.Items(0);
  EXPECT_EQ(h->HeaderKind, 3);
  ASSERT_EQ(h->EntryCount(), 3);
  EXPECT_EQ(h->Entries[0].Id, -3);
  EXPECT_EQ(h->Entries[1].Id, -6);
  EXPECT_EQ(h->Entries[2].Id, -2);

  std::string doc, index, words;
  ASSERT_TRUE(c->ReadEntry("Language", 0, 0, doc));
  ASSERT_TRUE(c->ReadEntry("Language", 0, 1, index));
  ASSERT_TRUE(c->ReadEntry("Language", 0, 2, words));
  EXPECT_NE(doc.find("<p name=\"ObjClassName\">TXLgProject</p>"), std::string::npos);
  EXPECT_NE(doc.find("<p name=\"Name\">English</p><p name=\"LgID\">9</p><p name=\"AppID\">111</p>"
                     "<p name=\"AppVer\">510</p>"),
            std::string::npos);
  // Unset texts such as Author are not written, so their names must not appear in the document at
  // all.
  EXPECT_EQ(doc.find("Author"), std::string::npos);  // texts that are not set are left out
  EXPECT_EQ(doc.find("\"Data\""), std::string::npos);
  EXPECT_NE(index.find("<i name=\"Words\">"), std::string::npos);
  EXPECT_NE(index.find("<p name=\"Idx\">2</p>"), std::string::npos);
  // Each line of the words text is an eight-digit uppercase hexadecimal id, "=", the encoded text
  // and CRLF. Word 1 comes from LgID, and 2 and 0x81004792 come from kEnglish.
  EXPECT_EQ(words, "00000001=" + EncodeStoredBytes("9") +
                       "\r\n00000002=" + EncodeStoredBytes("en") +
                       "\r\n81004792=" + EncodeStoredBytes("OK") + "\r\n");
}

TEST(LgFile, AWholeReadYieldsHeaderAndWords) {
  TLanguage lang = kEnglish;
  lang.Words.push_back({0x86003E97, "Line one\r\nline two: č ć đ š ž"});
  TXOwn<TXLgProject> project = New<TXLgProject>();
  // The expected AppID and AppVer are set before loading, because a file whose identity differs is
  // refused (see AnotherIdentityIsRefused).
  project->AppID = 111;
  project->AppVer = 510;
  ASSERT_TRUE(Load(BuildLanguageFile(lang), project.get(), kLgPartAll)) << GetErrorCode();
  EXPECT_EQ(project->Name, "English");
  EXPECT_EQ(project->LgID, 9u);
  TXOwn<TXLg> lg = New<TXLg>();
  // The word added here has a CRLF and non-ASCII letters. Both must survive the encoding and come
  // back unchanged from GetWord.
  ASSERT_TRUE(lg->LoadWords(project->Words.get(), true));
  EXPECT_EQ(lg->GetLgID(), 9);
  EXPECT_EQ(lg->GetLgCode(), "0009");
  EXPECT_EQ(lg->GetWord(0x86003E97), "Line one\r\nline two: č ć đ š ž");
}

TEST(LgFile, AHeaderReadTakesTheHeaderWithoutTheWords) {
  std::string file = BuildLanguageFile(kEnglish);
  // Into a project, so that words would have somewhere to go: a header read leaves them out.
  TXOwn<TXLgProject> project = New<TXLgProject>();
  project->AppID = 111;
  project->AppVer = 510;
  ASSERT_TRUE(Load(file, project.get(), kLgPartHeader));
  EXPECT_EQ(project->Name, "English");
  EXPECT_EQ(project->LgID, 9u);
  EXPECT_EQ(project->AppID, 111u);
  EXPECT_EQ(project->AppVer, 510u);
  // A header read fills the project's fields but adds nothing to Words.
  EXPECT_EQ(project->Words->Size(), 0);
  // Even with the words entry damaged the header reads: only entry 0 is touched.
  TXOwn<TXLgHeader> header = New<TXLgHeader>();
  header->AppID = 111;
  header->AppVer = 510;
  // Entry 2 is the words text. Damaging it does not stop a header read, which touches only entry
  // 0.
  ASSERT_TRUE(Load(DamageEntry(file, 2), header.get(), kLgPartHeader));
  EXPECT_EQ(header->Name, "English");
}

TEST(LgFile, AnotherIdentityIsRefused) {
  struct Case {
    const char* what;
    uint32_t appID, appVer;  // what the reader expects
    TLanguage file;
  };
  const Case cases[] = {
      {"another AppVer", 111, 511, kEnglish},
      {"another AppID", 112, 510, kEnglish},
      {"file of another application", 111, 510, {"English", 9, 111, 509, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both parts are tried, and each refusal must report CrcMismatch.
    for (int32_t part : {kLgPartHeader, kLgPartAll}) {
      TXOwn<TXLgHeader> header = New<TXLgHeader>();
      header->AppID = c.appID;
      header->AppVer = c.appVer;
      EXPECT_FALSE(Load(BuildLanguageFile(c.file), header.get(), part));
      EXPECT_EQ(GetErrorCode(), XErr::CrcMismatch);  // the container refused the identity
    }
  }
}

TEST(LgFile, KindAndTitleArePartOfTheIdentity) {
  // The same project written as a container of another kind or title.
  for (auto patch :
       {+[](TXRIdentity& id) { id.Kind = 101; }, +[](TXRIdentity& id) { id.Title = "Languages"; },
        +[](TXRIdentity& id) { id.Extra1 = 1; }}) {
    TXOwn<TXLgProject> project = New<TXLgProject>();
    project->Name = "English";
    project->LgID = 9;
    project->AppID = 111;
    project->AppVer = 510;
    TXOwn<TXLgFiler> filer = New<TXLgFiler>();
    filer->Prepare(project.get(), kLgPartAll, {});
    patch(filer->Identity);
    std::string bytes;
    ASSERT_TRUE(filer->SaveToBytes(bytes));
    TXOwn<TXLgHeader> header = New<TXLgHeader>();
    header->AppID = 111;
    header->AppVer = 510;
    // Changing Kind, Title or Extra1 alone makes the header read fail, even though AppID and
    // AppVer still match.
    EXPECT_FALSE(Load(bytes, header.get(), kLgPartHeader));
  }
}

TEST(LgFile, DamageFailsTheReadThatTouchesIt) {
  std::string file = BuildLanguageFile(kEnglish);
  struct Case {
    const char* what;
    std::string bytes;
    bool header, whole;
  };
  // Cutting the last 16 bytes leaves both reads working.
  std::string cut = file.substr(0, file.size() - 16);  // no end marker: accepted (not strict)
  std::string badLink = file;
  // One bit of a byte at a fixed offset is flipped; both reads are expected to fail on it.
  badLink[107 + 10] ^= 0x01;
  const Case cases[] = {
      {"words entry", DamageEntry(file, 2), true, false},
      {"header document", DamageEntry(file, 0), false, false},
      {"end marker cut off", cut, true, true},
      {"a link", badLink, false, false},
      {"not a container", "hello", false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TXOwn<TXLgProject> p = New<TXLgProject>();
    p->AppID = 111;
    p->AppVer = 510;
    EXPECT_EQ(Load(c.bytes, p.get(), kLgPartHeader), c.header);
    // The expected identity is set again before the whole read, so it is checked against 111 and
    // 510 whatever the header read left in p.
    p->AppID = 111;
    p->AppVer = 510;
    // A damaged header document fails both reads. A damaged words entry fails only the whole read,
    // because only that read reaches entry 2.
    EXPECT_EQ(Load(c.bytes, p.get(), kLgPartAll), c.whole);
  }
}

TEST(LgFile, BinaryItemsTravelInHeadersOfTheirOwn) {
  TXOwn<TXLgProject> project = New<TXLgProject>();
  project->Name = "Deutsch";
  project->LgID = 7;
  project->AppID = 111;
  project->AppVer = 510;
  project->Author = "Ana Kovač";
  project->Data->Add("line");
  TXBI* flag = project->BinaryItems->Add();
  flag->Name = "flag";
  TXOwn<TMemoryStream> png = Stream("\x89PNG....");
  flag->Data->LoadFromStream(".png", png.get());
  TXOwn<TMemoryStream> out = New<TMemoryStream>();
  ASSERT_TRUE(SaveObject(out.get(), TXLgFiler::StaticClass(), project.get()));

  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, out.get()));
  TXRGroupObject* g = c->FindGroup("Language");
  ASSERT_EQ(g->Headers.Count(), 2);
  // The binary item gets a second header of kind 4 in the same group, next to the project's
  // header.
  EXPECT_EQ(g->Headers.Items(1)->HeaderKind, 4);
  std::string itemDoc;
  ASSERT_TRUE(c->ReadEntry("Language", 1, 1, itemDoc));
  // The item's bytes must not also be written in hexadecimal inside its document; they travel only
  // in their own entry.
  EXPECT_EQ(itemDoc.find("\"Data\">89504E47"), std::string::npos);  // the bytes are not doubled
  EXPECT_TRUE(flag->Data->StorePayload());

  TXOwn<TXLgProject> back = New<TXLgProject>();
  back->AppID = 111;
  back->AppVer = 510;
  ASSERT_TRUE(LoadObject(out.get(), TXLgFiler::StaticClass(), back.get()));
  EXPECT_EQ(back->Author, "Ana Kovač");
  EXPECT_EQ(back->Data->Text(), "line\r\n");
  ASSERT_EQ(back->BinaryItems->Count(), 1);
  EXPECT_EQ(back->BinaryItems->Items(0)->Name, "flag");
  // The round trip restores the text fields, the Data lines and the binary item's name and bytes.
  EXPECT_EQ(back->BinaryItems->Items(0)->Data->DataStream->ToString(), "\x89PNG....");
}

TEST(LgHeaderList, FindsAndSortsDefaultFirstThenByName) {
  TXOwn<TXLgHeaderList> list = New<TXLgHeaderList>();
  for (auto [name, id] : {std::pair{"hrvatski", 1050u},
                          {"English", 9u},
                          {"Deutsch", 7u},
                          {"ČEŠTINA", 5u},
                          {"castellano", 10u}}) {
    auto* h = CreateInstance<TXLgHeader>();
    h->Name = name;
    h->LgID = id;
    list->Add(h);
  }
  // Positions follow insertion order before sorting; an id that is absent gives -1.
  EXPECT_EQ(list->IndexOfLgID(7), 2);
  EXPECT_EQ(list->IndexOfLgID(8), -1);
  // The result is -1 while no header has a stream, and then the index of the first header that has
  // one.
  EXPECT_EQ(list->FirstWithStream(), -1);
  TXOwn<TMemoryStream> s = New<TMemoryStream>();
  list->Items(3)->Stream = s.get();
  EXPECT_EQ(list->FirstWithStream(), 3);
  list->Sort();
  std::vector<std::string> names;
  for (int i = 0; i < list->Count(); ++i) names.push_back(list->Items(i)->Name);
  // The default language (9) comes first. The rest follow by name with ASCII case ignored
  // (castellano, Deutsch, hrvatski), and ČEŠTINA comes after the ASCII names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"English", "castellano", "Deutsch", "hrvatski", "ČEŠTINA"}));
  // The default language id is program-wide state. It is changed only to re-sort and is set back
  // to 9 at the end, so later tests see the usual order.
  SetDefaultLanguageID(7);
  list->Sort();
  EXPECT_EQ(list->Items(0)->Name, "Deutsch");
  EXPECT_EQ(list->Items(1)->Name, "castellano");
  SetDefaultLanguageID(9);
}

// A filer for containers that list several languages: the headers are the items of the group
// "Languages".
class TXLgListFiler : public TXRStreamFiler {
  X_CLASS(TXLgListFiler, TXRStreamFiler)
 public:
  // The kind and application identity are those of a language file, but the title is "Languages",
  // so single-language files and these lists do not accept each other.
  TXLgListFiler() { Identity = {kLgFileKind, 111, 510, 0, 0, "Languages", true}; }
  void Prepare(TObject* obj, int32_t part, const std::bitset<256>& options) override {
    inherited::Prepare(obj, part, options);
    auto group = New<TXLgsFilerGroup>();
    // The object being saved or loaded, a TXLgHeaderList, becomes the group's items.
    group->Items = obj;
    group->SaveOptions = FilerOptions({4});
    group->LoadOptions = FilerOptions({4});
    AddGroup(std::move(group));
  }
};
X_CLASS_IMPL(TXLgListFiler);

// A save and load through TXLgListFiler keeps the headers in order, along with their names and
// ids.
TEST(LgsFilerGroup, ListsLanguageHeadersAsItems) {
  TXOwn<TXLgsFilerGroup> group = New<TXLgsFilerGroup>();
  EXPECT_EQ(group->Name, "Languages");
  TXOwn<TXLgHeaderList> list = New<TXLgHeaderList>();
  for (auto [name, id] : {std::pair{"English", 9u}, {"Deutsch", 7u}, {"Hrvatski", 1050u}}) {
    auto* h = CreateInstance<TXLgHeader>();
    h->Name = name;
    h->LgID = id;
    list->Add(h);
  }
  TXOwn<TMemoryStream> out = New<TMemoryStream>();
  ASSERT_TRUE(SaveObject(out.get(), TXLgListFiler::StaticClass(), list.get()));
  TXOwn<TXLgHeaderList> back = New<TXLgHeaderList>();
  ASSERT_TRUE(LoadObject(out.get(), TXLgListFiler::StaticClass(), back.get())) << GetErrorCode();
  ASSERT_EQ(back->Count(), 3);
  EXPECT_EQ(back->Items(2)->Name, "Hrvatski");
  EXPECT_EQ(back->Items(2)->LgID, 1050u);
}

}  // namespace
