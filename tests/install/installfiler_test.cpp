// The install data filer: the container layout of scripts and undo logs, round trips, payloads,
// the top image, and what does not load.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "persistence/container.h"
#include "persistence/filer.h"
#include "persistence/xmldoc.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

// Bytes with zeros, high bytes and line breaks, so nothing text-like survives by accident.
std::string Payload(size_t size, unsigned seed) {
  // Each byte mixes position and seed, so streams with different seeds differ. For seed 1, byte 0
  // is 7, byte 1 is 131 + 7 = 138, and byte 7 is (917 + 7 + 1) & 0xFF = 157.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 7) & 0xFF);
  return bytes;
}

// Reads the whole stream into a string, so payloads and container entries can be compared with
// plain string equality.
std::string Bytes(TMemoryStream* s) {
  return s->ToString();
}

// Copies the bytes into a fresh memory stream, so the output of one save can be fed to several
// loaders, each with its own stream.
TXOwn<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = New<TMemoryStream>();
  s->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

// Fills both the data stream and Size from the same payload, so an empty payload gives Size 0. The
// script's item list takes ownership through release(). The returned raw pointer stays valid only
// while the script lives.
TXUIFileItem* AddFile(TXCustomUI* script, const std::string& target, const std::string& payload) {
  auto item = New<TXUIFileItem>();
  item->FileName = target;
  item->Options = optfIfNewer;
  item->ProtectedRelease = "5.3.0.0";
  item->Data->FileName = "bin/" + target;
  item->Data->Version = "5.3.1.7";
  item->Data->TimeStamp = 46000.25;
  item->Data->DataStream->Assign(payload.data(), static_cast<int64_t>(payload.size()));
  item->Data->Size = static_cast<int64_t>(payload.size());
  TXUIFileItem* raw = item.get();
  script->Items->Add(item.release());
  return raw;
}

// Same ownership pattern as AddFile: the list owns the item, and the caller only gets a pointer to
// set its fields.
template <class T>
T* Add(TXCustomUI* script) {
  auto item = New<T>();
  T* raw = item.get();
  script->Items->Add(item.release());
  return raw;
}

// A script with every kind of data: top image, application, plain items and file items (one of
// them with an empty payload).
void FillScript(TXCustomUI* script) {
  script->optRestart = true;
  // The language id 1050 shows up again later: on the top image's index item, and on an undo log
  // loaded back from disk.
  script->SetLgID(1050);
  script->Design->TopColor1 = 0x00FF8040;
  script->Design->FontColor = -2147483643;  // a system colour: the top bit set
  // A PNG signature followed by 300 mixed bytes, so the image is not text and cannot be mistaken
  // for an item payload.
  const std::string image = "\x89PNG\r\n\x1A\n" + Payload(300, 9);
  script->Design->TopImage->DataStream->Assign(image.data(), static_cast<int64_t>(image.size()));
  TXUIAppItem* app = script->AppItems->Add();
  app->Title = "Tervik Calendar";
  app->optSaveLog = true;
  auto* folder = Add<TXUIFolderItem>(script);
  folder->FolderName = "<install>";
  folder->SaveUndo = true;
  AddFile(script, "calendar", Payload(70000, 1));
  auto* text = Add<TXUITextItem>(script);
  text->TextName = "readme";
  text->Text = "Line one\r\nLine two";
  // The file item with an empty payload. It still needs its own index item and entry, which
  // EmptyPayloadKeepsItsIndexItemAndEntry checks on its own.
  AddFile(script, "empty.dat", "");
  auto* reg = Add<TXUIRegValItem>(script);
  reg->KeyName = "Software\\Tervik";
  reg->ValueName = "Folder";
  reg->Value = "<install>";
  AddFile(script, "second", Payload(5, 2));
}

std::string Save(TXInstall* script) {
  auto out = New<TMemoryStream>();
  // EXPECT rather than ASSERT, so a failed save is reported with its error code and text and the
  // test still gets whatever bytes were written.
  EXPECT_TRUE(SaveInstallScript(script, out.get())) << GetErrorCode() << " " << GetErrorText();
  return out->ToString();
}

// The container of Bytes, open for reading.
struct Opened {
  // Declared before container, so it is built first and destroyed last. The container reads from
  // this stream for as long as it exists.
  TXOwn<TMemoryStream> bytes;
  TXOwn<TXQStream> container;
  explicit Opened(const std::string& b) : bytes(StreamOf(b)), container(New<TXQStream>()) {
    // A failed open is recorded, but the object is still built. Later lookups then fail on their
    // own.
    EXPECT_TRUE(container->Open(xofRead, bytes.get()));
  }
  TXRGroupObject* Group() { return container->FindGroup("Data"); }
  // On a failed read the result is an empty string. It compares equal to a real empty entry, so
  // only the recorded failure tells the two apart.
  std::string Entry(int header, int entry) {
    std::string out;
    EXPECT_TRUE(container->ReadEntry("Data", header, entry, out));
    return out;
  }
  std::vector<int32_t> Tags(int header) {
    std::vector<int32_t> tags;
    // Collects the entry ids of one header in stored order. The layout tests compare these lists
    // as exact sequences, so order matters.
    for (const TXRResRec& r : Group()->Headers.Items(header)->Entries) tags.push_back(r.Id);
    return tags;
  }
};

class InstallFilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before any script is built or loaded in each test, including the undo logs and the
    // filer subclasses below.
    RegisterInstallClasses();
    script = New<TXInstall>();
    script->Title = "Tervik";
    script->DefaultFolderName = "<pf>/Tervik";
    FillScript(script.get());
  }
  TXOwn<TXInstall> script;
};

TEST_F(InstallFilerTest, LaysOutTheObjectHeaderAndOneHeaderPerItem) {
  Opened c(Save(script.get()));
  TXRGroupObject* group = c.Group();
  ASSERT_NE(group, nullptr);
  // The six plain and file items each get a header after header 0. The application item lives in
  // AppItems and gets none, so this setup expects 7 headers.
  ASSERT_EQ(group->Headers.Count(), 1 + script->Items->Count());

  // Header 0: the script, its index, the top image.
  EXPECT_EQ(c.Tags(0), (std::vector<int32_t>{-3, -6, kTopImageTag}));
  // Header kind 3 marks the script header. Kind 4 marks each item header.
  EXPECT_EQ(group->Headers.Items(0)->HeaderKind, 3);
  EXPECT_EQ(c.Entry(0, 2), Bytes(script->Design->TopImage->DataStream.get()));
  auto index = New<TXDataIndex>();
  ASSERT_TRUE(LoadWrappedInto(index.get(), c.Entry(0, 1)));
  // The index itself carries language 0. The top image's index item carries the script's 1050.
  EXPECT_EQ(index->GetLgID(), 0u);
  ASSERT_EQ(index->DataIndex->Count(), 1);
  EXPECT_EQ(index->DataIndex->Items(0)->Name, "TopImage");
  EXPECT_EQ(index->DataIndex->Items(0)->GetLgID(), 1050u);
  // IdxOf gives the entry position, 2, the same slot where the top image bytes were found above.
  EXPECT_EQ(index->IdxOf("TopImage"), 2);

  // Item headers: three entries, a file item four with its payload last.
  for (int i = 0; i < script->Items->Count(); ++i) {
    SCOPED_TRACE(i);
    auto* file = dynamic_cast<TXUIFileItem*>(script->Items->Items(i));
    // Every item starts with tags -1, -3, -6. Only a file item appends -2 for its payload.
    std::vector<int32_t> expected = {-1, -3, -6};
    if (file) expected.push_back(-2);
    EXPECT_EQ(c.Tags(i + 1), expected);
    EXPECT_EQ(group->Headers.Items(i + 1)->HeaderKind, 4);
    // Entry 0 of every item header is stored empty.
    EXPECT_EQ(c.Entry(i + 1, 0), "");
    std::string document = c.Entry(i + 1, 1);
    // Entry 1 is the item's document; it must contain the item's class name.
    EXPECT_NE(document.find(std::string(script->Items->Items(i)->ClassName())), std::string::npos);
    auto itemIndex = New<TXDataIndex>();
    ASSERT_TRUE(LoadWrappedInto(itemIndex.get(), c.Entry(i + 1, 2)));
    EXPECT_EQ(itemIndex->GetLgID(), 0u);
    if (!file) {
      EXPECT_EQ(itemIndex->DataIndex->Count(), 0);
      continue;
    }
    // The payload travels in entry 3 only, and stays the item's after the save.
    EXPECT_EQ(itemIndex->IdxOf("Data"), 3);
    EXPECT_EQ(c.Entry(i + 1, 3), Bytes(file->Data->DataStream.get()));
    // The payload must not also appear inline in the document, under either spelling checked here.
    EXPECT_EQ(document.find("\"CData\""), std::string::npos);
    EXPECT_EQ(document.find("<p name=\"Data\">"), std::string::npos);
    // Saving does not strip the payload from the item in memory.
    EXPECT_TRUE(file->Data->StorePayload());
  }
}

TEST_F(InstallFilerTest, RoundTripKeepsItemsPayloadsAndTopImage) {
  std::string saved = Save(script.get());
  auto loaded = New<TXInstall>();
  // The load must replace this item rather than append to it, so the count check below also proves
  // it was dropped.
  auto stale = New<TXUIFolderItem>();  // mode 0 empties the script first
  loaded->Items->Add(stale.release());
  ASSERT_TRUE(LoadInstallScript(StreamOf(saved).get(), loaded.get()))
      << GetErrorCode() << " " << GetErrorText();

  EXPECT_EQ(loaded->Title, "Tervik");
  EXPECT_EQ(loaded->DefaultFolderName, "<pf>/Tervik");
  EXPECT_TRUE(loaded->optRestart);
  EXPECT_EQ(loaded->Design->TopColor1, script->Design->TopColor1);
  EXPECT_EQ(loaded->Design->FontColor, script->Design->FontColor);
  EXPECT_EQ(Bytes(loaded->Design->TopImage->DataStream.get()),
            Bytes(script->Design->TopImage->DataStream.get()));
  ASSERT_EQ(loaded->AppItems->Count(), 1);
  EXPECT_EQ(loaded->AppItems->Items(0)->Title, "Tervik Calendar");

  ASSERT_EQ(loaded->Items->Count(), script->Items->Count());
  for (int i = 0; i < script->Items->Count(); ++i) {
    SCOPED_TRACE(i);
    TXUICustomItem* want = script->Items->Items(i);
    TXUICustomItem* got = loaded->Items->Items(i);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ClassName(), want->ClassName());
    EXPECT_TRUE(ItemsEqual(got, want));
    if (auto* file = dynamic_cast<TXUIFileItem*>(want)) {
      auto* back = static_cast<TXUIFileItem*>(got);
      EXPECT_EQ(Bytes(back->Data->DataStream.get()), Bytes(file->Data->DataStream.get()));
      EXPECT_EQ(back->Data->Version, "5.3.1.7");
      EXPECT_EQ(back->Data->TimeStamp, 46000.25);
      // Loading records which entry of the item header held the payload: 3, as in the layout test.
      EXPECT_EQ(back->PayloadIdx, 3);
    }
  }
  // The views follow the loaded items once categorized.
  loaded->Categorize();
  EXPECT_EQ(loaded->TextItems->Count(), 1);
}

TEST_F(InstallFilerTest, EmptyPayloadKeepsItsIndexItemAndEntry) {
  auto only = New<TXInstall>();
  AddFile(only.get(), "empty.dat", "");
  std::string saved = Save(only.get());
  Opened c(saved);
  // Header 1, because header 0 always belongs to the script.
  EXPECT_EQ(c.Tags(1), (std::vector<int32_t>{-1, -3, -6, -2}));
  auto index = New<TXDataIndex>();
  ASSERT_TRUE(LoadWrappedInto(index.get(), c.Entry(1, 2)));
  EXPECT_EQ(index->IdxOf("Data"), 3);
  EXPECT_EQ(c.Entry(1, 3), "");

  auto loaded = New<TXInstall>();
  ASSERT_TRUE(LoadInstallScript(StreamOf(saved).get(), loaded.get()));
  auto* file = dynamic_cast<TXUIFileItem*>(loaded->Items->Items(0));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->PayloadIdx, 3);
  // The item comes back with a zero-size stream, not a missing one, and its payload index is still
  // 3.
  EXPECT_EQ(file->Data->DataStream->Size(), 0);
}

// A group of another name: the same layout under the wrong name.
class TXOtherNameFiler : public TXInstallFiler {
  X_CLASS(TXOtherNameFiler, TXInstallFiler)
 protected:
  // Keeps the parent's layout and changes only the group name. LoadInstallScript finds no group
  // named Data and fails with XErr::Read.
  TXOwn<TXInstallFilerGroup> NewGroup() override {
    auto group = inherited::NewGroup();
    group->Name = "Script";
    return group;
  }
};
X_CLASS_IMPL(TXOtherNameFiler);

// A container that names a foreign identity in its file header.
class TXForeignIdentityFiler : public TXInstallFiler {
  X_CLASS(TXForeignIdentityFiler, TXInstallFiler)
 public:
  TXForeignIdentityFiler() {
    // Only the container's file-header identity differs; the group and its entries are as
    // TXInstallFiler writes them.
    Identity.Kind = 100;
    Identity.Project = 111;
    Identity.Title = "Language";
  }
};
X_CLASS_IMPL(TXForeignIdentityFiler);

TEST_F(InstallFilerTest, LoadsOnlyAGroupNamedData) {
  auto out = New<TMemoryStream>();
  ASSERT_TRUE(SaveObject(out.get(), TXOtherNameFiler::StaticClass(), script.get()));
  auto loaded = New<TXInstall>();
  EXPECT_FALSE(LoadInstallScript(StreamOf(out->ToString()).get(), loaded.get()));
  EXPECT_EQ(GetErrorCode(), XErr::Read);
  // A refused load leaves the target script untouched, with no items.
  EXPECT_EQ(loaded->Items->Count(), 0);

  // The container's identity does not matter.
  auto foreign = New<TMemoryStream>();
  ASSERT_TRUE(SaveObject(foreign.get(), TXForeignIdentityFiler::StaticClass(), script.get()));
  // The same object that failed above is reused; a successful load fills it fully.
  EXPECT_TRUE(LoadInstallScript(StreamOf(foreign->ToString()).get(), loaded.get()))
      << GetErrorCode() << " " << GetErrorText();
  EXPECT_EQ(loaded->Items->Count(), script->Items->Count());
}

TEST_F(InstallFilerTest, CutShortScriptFailsButAnUndoLogWithoutEndMarkerLoads) {
  auto log = New<TXUndo>();
  FillScript(log.get());
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "undo.log").string();
  ASSERT_TRUE(SaveUndoLogFile(file, log.get())) << GetErrorCode() << " " << GetErrorText();
  std::string complete = testsupport::ReadFileBytes(file);
  ASSERT_GT(complete.size(), xq::kEndMarkerSize);
  // Removes exactly the end marker and nothing before it, so every block is still complete.
  std::string noEndMarker = complete.substr(0, complete.size() - xq::kEndMarkerSize);

  // As a downloaded script: refused.
  auto script2 = New<TXInstall>();
  EXPECT_FALSE(LoadInstallScript(StreamOf(noEndMarker).get(), script2.get()));
  // The script loader insists on the end marker and names its absence in the error code.
  EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);

  // As an undo log: every record is there, the language of the log too.
  testsupport::WriteFileBytes(file, noEndMarker);
  auto back = New<TXUndo>();
  ASSERT_TRUE(LoadUndoLog(file, back.get())) << GetErrorCode() << " " << GetErrorText();
  // The log's language comes from FillScript's SetLgID(1050) and survives the missing marker.
  EXPECT_EQ(back->GetLgID(), 1050u);
  ASSERT_EQ(back->Items->Count(), log->Items->Count());
  for (int i = 0; i < log->Items->Count(); ++i)
    EXPECT_TRUE(ItemsEqual(back->Items->Items(i), log->Items->Items(i))) << i;
  EXPECT_EQ(Bytes(back->Design->TopImage->DataStream.get()),
            Bytes(log->Design->TopImage->DataStream.get()));

  // Cut inside the last block: damaged, not merely unfinished; neither filer takes it.
  const std::string damaged = complete.substr(0, complete.size() - 40);
  // Both loaders must reject this file, unlike the file above that only lacked its marker.
  testsupport::WriteFileBytes(file, damaged);
  auto shorter = New<TXUndo>();
  EXPECT_FALSE(LoadUndoLog(file, shorter.get()));
  EXPECT_FALSE(LoadInstallScript(StreamOf(damaged).get(), script2.get()));
}

TEST_F(InstallFilerTest, OtherObjectsAndMissingFilesFail) {
  auto index = New<TXDataIndex>();
  auto out = New<TMemoryStream>();
  // The install filer writes only install scripts. A TXDataIndex is refused with XErr::Write.
  EXPECT_FALSE(SaveObject(out.get(), TXInstallFiler::StaticClass(), index.get()));
  EXPECT_EQ(GetErrorCode(), XErr::Write);
  EXPECT_FALSE(
      LoadObject(StreamOf(Save(script.get())).get(), TXUninstallFiler::StaticClass(), index.get()));
  EXPECT_EQ(GetErrorCode(), XErr::Read);

  testsupport::TempDir dir;
  auto log = New<TXUndo>();
  // A path that does not exist is reported as XErr::FileNotFound, not as a read error.
  EXPECT_FALSE(LoadUndoLog((dir.Path() / "missing.log").string(), log.get()));
  EXPECT_EQ(GetErrorCode(), XErr::FileNotFound);
}

// A log of ours is read only from where no other user can change anything: in a folder open to
// others (sticky or not) it could be swapped, so it is refused with the folder named.
TEST_F(InstallFilerTest, AnUndoLogBelowAFolderOthersCanChangeIsRefused) {
  testsupport::TempDir dir;
  auto log = New<TXUndo>();
  const std::string saved = (dir.Path() / "undo.log").string();
  ASSERT_TRUE(SaveObjectToFile(saved, TXUninstallFiler::StaticClass(), log.get()));
  // 0755 is the only mode here that leaves the folder writable by its owner alone. 0777 is
  // world-writable, 01777 adds the sticky bit, and 0775 is group-writable. The folder is created
  // once and its mode changed on each pass.
  for (unsigned mode : {0755u, 0777u, 01777u, 0775u}) {
    SCOPED_TRACE(mode);
    const std::filesystem::path shared = dir.Path() / "shared";
    std::filesystem::create_directories(shared);
    // chmod sets the mode exactly and ignores the umask, so each pass sees the mode listed.
    ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
    std::filesystem::copy_file(saved, shared / "undo.log",
                               std::filesystem::copy_options::overwrite_existing);
    auto back = New<TXUndo>();
    const bool loaded = LoadUndoLog((shared / "undo.log").string(), back.get());
    // Only the 0755 folder may load. Every refusal must be XErr::FileOpen, with the folder's own
    // path in the message.
    EXPECT_EQ(loaded, mode == 0755u) << GetErrorText();
    if (!loaded) {
      EXPECT_EQ(GetErrorCode(), XErr::FileOpen);
      EXPECT_NE(GetErrorText().find(shared.string() + " is not trusted"), std::string::npos)
          << GetErrorText();
    }
  }
}

TEST_F(InstallFilerTest, ScriptFileRoundTripReplacesAnOldFile) {
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "base.pkg").string();
  // The target already holds unrelated bytes before the save; the script must then load back from
  // that file with all its items.
  testsupport::WriteFileBytes(file, "an older package, longer than nothing");
  ASSERT_TRUE(SaveInstallScript(script.get(), file)) << GetErrorCode() << " " << GetErrorText();
  auto in = New<TFileStream>();
  ASSERT_TRUE(in->Open(file, TFileMode::fmOpenRead));
  auto loaded = New<TXInstall>();
  ASSERT_TRUE(LoadInstallScript(in.get(), loaded.get())) << GetErrorText();
  EXPECT_EQ(loaded->Items->Count(), script->Items->Count());
}

}  // namespace
