#include "app/setupdata.h"

#include <string_view>

#include "app/languages.h"
#include "app/productsettings.h"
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
    bool loaded = false;
    if (std::string_view(name) == "icon") {
      // The program's icon is kept as an icon (one entry of 32 pixels).
      TXGraphic graphic;
      if (DecodePicture(kPngClass, bytes, graphic)) {
        graphic.ClassName = kIconClass;
        loaded = holder->AssignGraphic(graphic);
      }
    }
    if (!loaded) holder->LoadFromBytes(kPngClass, bytes);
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
