// XML object documents: the exact form written, every property kind, and forgiving reading.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "persistence/objectlist.h"
#include "persistence/xmldoc.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {
// Declares two persistent test classes, TXDocPart and TXDocSample, plus the TDocKind enum, then
// checks what the XML writer produces and what the reader accepts. X_CLASS_IMPL registers each
// class's properties and defaults, and X_ENUM registers the enum's value names. SaveWrapped and
// LoadWrappedInto put an object inside an outer element that names its class, while
// WriteObjectDocument and ReadObjectDocument handle a bare object, collection or list. The tests
// pin the exact text for a mostly default object, round-trip every property kind, check the hex
// layout of binary data, and show that reading skips unknown names and classes while always using
// a decimal point.
enum TDocKind : uint8_t { dkNone, dkFile, dkFolder };
}
// Enum values are written and read by these names, so a name that is not listed leaves the field
// unchanged when read.
X_ENUM(TDocKind, "dkNone", "dkFile", "dkFolder");

namespace {

// Width is a registered property with a default of 0; Blob is written through DefineProperties as
// the binary property "Data" only when it is nonempty, which is why an empty part is written as
// the bare element Part.
class TXDocPart : public TXPersistent {
  X_CLASS(TXDocPart, TXPersistent)
 public:
  int32_t Width = 0;
  std::string Blob;  // travels as the binary block "Data"
  void DefineProperties(TXDefiner& filer) override {
    filer.DefineBinaryProperty(
        "Data", [this](const std::string& b) { Blob = b; }, [this] { return Blob; }, !Blob.empty());
  }
};
X_CLASS_IMPL(TXDocPart, X_PROP(Width).Default(0));

// Name and LgID come from the base class, as the written text shows. Init gives each owned member
// an object, so even a fresh sample writes Lines, Part and Texts elements.
class TXDocSample : public TXLocalizedPersistent {
  X_CLASS(TXDocSample, TXLocalizedPersistent)
 public:
  uint32_t AppID = 0;
  int64_t Big = 0;
  bool optOn = true;
  TDocKind Kind = dkNone;
  TXSet<TDocKind> Kinds;
  double Ratio = 0;
  std::u16string Wide;
  TXOwn<TStringList> Lines;
  TXOwn<TXDocPart> Part;
  TXOwn<TXStringCollection> Texts;
  void Init() override {
    inherited::Init();
    Lines = New<TStringList>();
    Part = New<TXDocPart>();
    Texts = New<TXStringCollection>();
  }
};
X_CLASS_IMPL(TXDocSample, X_PROP(AppID), X_PROP(Big), X_PROP(optOn).Default(true),
             X_PROP(Kind).Default(dkNone), X_PROP(Kinds), X_PROP(Ratio), X_PROP(Wide),
             X_PROP(Lines), X_PROP(Part), X_PROP(Texts));

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// In the expected text, Big, Ratio, Wide and the defaulted optOn and Kind are left out, while the
// empty Kinds set still appears as [] and the owned objects appear as empty elements.
TEST(XmlDocTest, WritesTheDeclarationThenOneLineWithoutDefaults) {
  auto s = New<TXDocSample>();
  s->Name = "English";
  s->SetLgID(9);
  s->AppID = 111;
  std::string doc = SaveWrapped(s.get());
  EXPECT_EQ(doc,
            std::string(kDecl) +
                "<objects><o name=\"\"><p name=\"ObjClassName\">TXDocSample</p>"
                "<o name=\"Obj\"><p name=\"Name\">English</p><p name=\"LgID\">9</p>"
                "<p name=\"AppID\">111</p><p name=\"Kinds\">[]</p>"
                "<p name=\"Lines\"></p><o name=\"Part\"/><o name=\"Texts\"/></o></o></objects>");
}

TEST(XmlDocTest, EveryKindRoundTrips) {
  auto s = New<TXDocSample>();
  // The name contains markup characters that must be escaped and read back unchanged. AppID is
  // above the signed 32-bit range, and Big, -2^40, needs more than 32 bits.
  s->Name = "a<b & \"c\"";
  s->AppID = 4000000000u;
  s->Big = -(int64_t{1} << 40);
  s->optOn = false;
  s->Kind = dkFolder;
  s->Kinds = {dkFile, dkFolder};
  s->Ratio = 2.05;
  s->Wide = u"Hrvatski: čćđšž";
  s->Lines->SetText("one\r\ntwo\r\n");
  s->Part->Width = -3;
  s->Part->Blob = std::string("\x00\x01\xFE\xFF", 4);
  auto* t = s->Texts->Add();
  t->Name = "DisplayName";
  t->s = "Line 1\r\nLine 2";
  t->SetLgID(7);
  std::string doc = SaveWrapped(s.get());
  // A set is written as a bracketed list of names, a bool as False, binary data as hex, and
  // collection items as i elements named after their Name.
  EXPECT_NE(doc.find("<p name=\"Kinds\">[dkFile,dkFolder]</p>"), std::string::npos);
  EXPECT_NE(doc.find("<p name=\"Ratio\">2.05</p>"), std::string::npos);
  EXPECT_NE(doc.find("<p name=\"optOn\">False</p>"), std::string::npos);
  EXPECT_NE(doc.find("<p name=\"Data\">0001FEFF</p>"), std::string::npos);
  EXPECT_NE(doc.find("<i name=\"DisplayName\">"), std::string::npos);

  auto r = New<TXDocSample>();
  ASSERT_TRUE(LoadWrappedInto(r.get(), doc));
  EXPECT_EQ(r->Name, s->Name);
  EXPECT_EQ(r->AppID, s->AppID);
  EXPECT_EQ(r->Big, s->Big);
  EXPECT_FALSE(r->optOn);
  EXPECT_EQ(r->Kind, dkFolder);
  EXPECT_EQ(r->Kinds, s->Kinds);
  EXPECT_EQ(r->Ratio, 2.05);
  EXPECT_EQ(r->Wide, s->Wide);
  EXPECT_EQ(r->Lines->Lines(), s->Lines->Lines());
  EXPECT_EQ(r->Part->Width, -3);
  EXPECT_EQ(r->Part->Blob, s->Part->Blob);
  ASSERT_EQ(r->Texts->Count(), 1);
  EXPECT_EQ(r->Texts->Items(0)->s, "Line 1\r\nLine 2");  // CR LF kept as written
  EXPECT_EQ(r->Texts->Items(0)->GetLgID(), 7u);
}

TEST(XmlDocTest, BinaryBlocksAreUpperCaseHex64DigitsALine) {
  auto s = New<TXDocPart>();
  // Seventy bytes cycling through 0xA0 to 0xAF, enough to need two line breaks.
  for (int i = 0; i < 70; ++i) s->Blob.push_back(static_cast<char>(0xA0 + i % 16));
  std::string doc = WriteObjectDocument(s.get());
  size_t start = doc.find("<p name=\"Data\">") + 15;
  std::string hex = doc.substr(start, doc.find("</p>", start) - start);
  // 70 bytes give 140 hex digits, with a CR LF after digit 64 and after digit 128; the second
  // break therefore sits at 64 + 2 + 64 = 130.
  ASSERT_EQ(hex.size(), 140u + 2 * 2);  // 70 bytes, two line breaks
  EXPECT_EQ(hex.substr(64, 2), "\r\n");
  EXPECT_EQ(hex.substr(130, 2), "\r\n");
  EXPECT_EQ(hex.substr(0, 4), "A0A1");
  auto r = New<TXDocPart>();
  ASSERT_TRUE(ReadObjectDocument(doc, r.get()));
  EXPECT_EQ(r->Blob, s->Blob);
}

TEST(XmlDocTest, ReadingIsForgivingButNotOfMalformedXml) {
  auto r = New<TXDocSample>();
  r->AppID = 5;
  r->Ratio = 1.5;
  // Items the reader cannot use come before Name: an unknown property, a non-numeric integer, an
  // unknown enum name and an unknown sub-object. Name being read shows that reading goes on past
  // each of them.
  std::string doc = std::string(kDecl) +
                    "<objects><o name=\"\"><p name=\"ObjClassName\">TXDocSample</p><o name=\"Obj\">"
                    "<p name=\"NoSuchProperty\">1</p><p name=\"Big\">twelve</p>"
                    "<p name=\"Kind\">dkUnknown</p><o name=\"Missing\"><p name=\"X\">1</p></o>"
                    "<p name=\"Name\">kept</p></o></o></objects>";
  ASSERT_TRUE(LoadWrappedInto(r.get(), doc));
  EXPECT_EQ(r->Name, "kept");
  EXPECT_EQ(r->Big, 0);        // not a number: 0
  EXPECT_EQ(r->Kind, dkNone);  // unknown value name: left alone
  EXPECT_EQ(r->AppID, 5u);     // absent: left at what the object had
  EXPECT_EQ(r->Ratio, 1.5);
  // Malformed XML fails and leaves the earlier value of Name in place; an empty document is
  // accepted.
  EXPECT_FALSE(LoadWrappedInto(r.get(), "<objects><o name=\"\"><p>unclosed</objects>"));
  EXPECT_EQ(r->Name, "kept");
  EXPECT_TRUE(LoadWrappedInto(r.get(), ""));
}

TEST(XmlDocTest, WrapperCreatesTheNamedClassWhenNotPreset) {
  auto s = New<TXDocSample>();
  s->AppID = 77;
  std::string doc = SaveWrapped(s.get());
  // The wrapper starts with no object, so LoadWrapped must create one from the class name in the
  // document.
  TXObjectComponent wrapper;
  ASSERT_TRUE(LoadWrapped(wrapper, doc));
  EXPECT_EQ(wrapper.GetObjClassName(), "TXDocSample");
  auto* created = dynamic_cast<TXDocSample*>(wrapper.GetObj());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->AppID, 77u);

  // Only persistent classes are made from documents: not an engine, a timer or a component.
  for (const char* other : {"TXEngine", "TTimer", "TXAPCoreApp", "TComponent"}) {
    TXObjectComponent w;
    std::string d = doc;
    // The replacement covers the 11 characters of TXDocSample. Each of these names loads without
    // error but yields no object.
    d.replace(d.find("TXDocSample"), 11, other);
    EXPECT_TRUE(LoadWrapped(w, d)) << other;
    EXPECT_EQ(w.GetObj(), nullptr) << other;
  }

  TXObjectComponent unknown;
  std::string other = doc;
  other.replace(other.find("TXDocSample"), 11, "TXNoSuchClas");
  EXPECT_TRUE(LoadWrapped(unknown, other));  // reads without error, creates nothing
  EXPECT_EQ(unknown.GetObj(), nullptr);
}

// The target starts with an item named "old"; after reading it holds only A and B, so the old item
// was removed first.
TEST(XmlDocTest, CollectionsAreEmptiedThenRebuilt) {
  auto pSource = New<TXStringCollection>();
  auto pTarget = New<TXStringCollection>();
  TXStringCollection& source = *pSource;
  TXStringCollection& target = *pTarget;
  source.Add()->Name = "A";
  source.Add()->Name = "B";
  target.Add()->Name = "old";
  std::string doc = WriteObjectDocument(&source);
  EXPECT_NE(
      doc.find("<i name=\"A\"><p name=\"LgID\">0</p><p name=\"Name\">A</p></i><i name=\"B\">"),
      std::string::npos);
  ASSERT_TRUE(ReadObjectDocument(doc, &target));
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Items(0)->Name, "A");
  EXPECT_EQ(target.Items(1)->Name, "B");
}

TEST(XmlDocTest, ObjectListsCarryTheClassOfEachEntry) {
  auto pList = New<TXObjectList>();
  TXObjectList& list = *pList;
  auto* a = CreateInstance<TXDocPart>();
  a->Width = 1;
  auto* b = CreateInstance<TXStringItem>();
  b->s = "x";
  list.Add(a);
  list.Add(b);
  std::string doc = WriteObjectDocument(&list);
  // Each list item records its class in a type attribute, so the reader knows what to create.
  EXPECT_NE(doc.find("<i type=\"TXDocPart\"><p name=\"Width\">1</p></i>"), std::string::npos);
  // Both class names are 12 characters long, so the replacement keeps the rest of the document
  // unchanged.
  doc.replace(doc.find("TXStringItem"), 12, "TXUnknownOne");
  auto back = New<TXObjectList>();
  ASSERT_TRUE(ReadObjectDocument(doc, back.get()));
  ASSERT_EQ(back->Count(), 1);  // the unknown class is skipped
  EXPECT_EQ(static_cast<TXDocPart*>(back->Items(0))->Width, 1);
}

TEST(XmlDocTest, FloatsUseAPointWhateverTheLocale) {
  // A German locale made in the sandbox (no system locale needed).
  namespace fs = std::filesystem;
  // localedef builds de_DE inside the sandbox, and LOCPATH points the C library at it; the test is
  // skipped if it cannot be built.
  fs::path dir = testsupport::SandboxRoot() / "locale";
  fs::create_directories(dir);
  testsupport::TProgramResult made = testsupport::RunProgram(
      {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
  if (made.exitCode != 0) GTEST_SKIP() << "localedef cannot build de_DE here: " << made.err;
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");  // the locale is really in force
  auto s = New<TXDocSample>();
  s->Ratio = 0.5;
  std::string doc = SaveWrapped(s.get());
  auto r = New<TXDocSample>();
  bool read = LoadWrappedInto(r.get(), doc);
  // The C locale and LOCPATH are restored before any assertion, so a failing check cannot leave
  // the rest of the process in the German locale.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_NE(doc.find("<p name=\"Ratio\">0.5</p>"), std::string::npos);
  ASSERT_TRUE(read);
  EXPECT_EQ(r->Ratio, 0.5);
}

TEST(XmlDocTest, FloatFormat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"},   {2.05, "2.05"},     {-3, "-3"},
               {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {1.0 / 3, "0.333333333333333"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDocumentFloat(c.value), c.text);
    double back = 0;
    EXPECT_TRUE(ParseDocumentFloat(c.text, back));
    EXPECT_NEAR(back, c.value, 1e-15 * std::abs(c.value));  // 15 significant digits
  }
  double d;
  // A comma as the decimal separator is rejected, even though the German locale above would print
  // one.
  EXPECT_FALSE(ParseDocumentFloat("0,5", d));
}

}  // namespace
