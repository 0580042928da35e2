#include "app/setupdata.h"

#include <optional>
#include <string_view>

#include "app/languages.h"
#include "app/productsettings.h"
#include "imaging/icons.h"
#include "locale/lgtable.h"
#include "ui/pages/frames.h"
#include "wizard/engine.h"
#include "xartwork/pictures.h"

X_CLASS_IMPL(TSetupModule);
X_CLASS_IMPL(TSetupData);

void TSetupModule::Init() {
  inherited::Init();
  Name = "SetupModule";
  AppWiz = CreateInstance<TXAppWizard>(this);
  AppWiz->Name = "AppWiz";
}

int TSetupModule::LoadLanguages() {
  AppWiz->AppID = kSetupAppID;
  AppWiz->AppVer = kSetupAppVer;
  return AddEmbeddedLanguages(*AppWiz, this);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The pictures as the program carries them, decoded: decoding them (above all the background)
// was the longest step of a start. The picture keeps the carried pixels without a copy.
std::optional<TXGraphic> EmbeddedGraphic(const char* Name) {
  const std::optional<TXEmbeddedPixels> pixels = FindEmbeddedPixels(Name);
  if (!pixels) return std::nullopt;
  TXGraphic graphic;
  graphic.ClassName = kPngClass;
  graphic.Image = QImage(reinterpret_cast<const uchar*>(pixels->Pixels), pixels->Width,
                         pixels->Height, pixels->Width * 4, QImage::Format_ARGB32);
  return graphic;
}

}  // namespace

void TSetupData::Init() {
  inherited::Init();
  Name = "SetupData";
  Images = CreateInstance<TXImagesBox>(this);
  Images->Name = "Images";
  for (const char* name : {"icon", "bg", "logo", "logo_x2"}) {
    const TXEmbeddedPicture* picture = FindEmbeddedPicture(name);
    if (!picture) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(picture->Data), picture->Size);
    TXImageItem* item = Images->Images->Add();
    item->Name = name;
    TXImageObject* holder = item->Image();
    std::optional<TXGraphic> graphic = EmbeddedGraphic(name);
    if (!graphic) {
      graphic.emplace();
      if (!DecodePicture(kPngClass, bytes, *graphic)) continue;  // the holder stays empty
    }
    if (std::string_view(name) == "icon") {
      // The program's icon is kept as an icon (one entry of 32 pixels, the PNG file itself).
      TXGraphic icon = *graphic;
      icon.ClassName = kIconClass;
      if (WrapPngIcon(bytes, icon.Width(), icon.Height(), icon.IconData) &&
          holder->AssignGraphic(icon))
        continue;
    }
    holder->LoadDecoded(kPngClass, bytes, *graphic);
  }
}

void TSetupData::BeforeDestruction() {
  DataModuleDestroy();
  inherited::BeforeDestruction();
}

TXImageObject* TSetupData::Picture(const char* Name) const {
  return Images->Images->FindImage(Name);
}

void TSetupData::InitializeEngine(TXInstallWizardEngine* AEngine) {
  Engine = AEngine;
  if (!Engine) return;
  Engine->Images = Images->Images.get();
  Engine->FormColor = clBtnFace;
  Engine->PanelColor = clBtnFace;
  AddLanguageListener(LanguageMethod<&TSetupData::InitializeLg>(), this);
}

void TSetupData::InitializeLg() {
  switch (Lg()->GetLgID()) {
    case 7:
      InitializeDe();
      break;
    case 1050:
      InitializeHr();
      break;
    default:
      InitializeEn();
  }
}

void TSetupData::InitializeEn() {
  if (Engine) Engine->ProductTitle = ProductTitleFor(9);
}

void TSetupData::InitializeDe() {
  if (Engine) Engine->ProductTitle = ProductTitleFor(7);
}

void TSetupData::InitializeHr() {
  if (Engine) Engine->ProductTitle = ProductTitleFor(1050);
}

void TSetupData::DataModuleDestroy() {
  RemoveLanguageListener(LanguageMethod<&TSetupData::InitializeLg>(), this);
  Engine = nullptr;
}
