#include "app/setupdata.h"

#include <QPixmap>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/languages.h"
#include "app/product.h"
#include "app/productsettings.h"
#include "imaging/icons.h"
#include "locale/lgtable.h"
#include "ui/controls/shelltree.h"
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

// The folder tree's icon of a kind: its picture at 1x and at 2x, decoded when the tree is first
// built; the icon draws the nearest for the screen's scale.
QIcon TreeIcon(TXTreeNodeKind Kind) {
  const char* name = Kind == TXTreeNodeKind::Computer ? "tree-computer"
                     : Kind == TXTreeNodeKind::Drive  ? "tree-drive"
                                                      : "tree-folder";
  QIcon icon;
  for (const std::string& variant : {std::string(name), std::string(name) + "_x2"}) {
    const TXEmbeddedPicture* picture = FindEmbeddedPicture(variant);
    QPixmap pixmap;
    if (picture && pixmap.loadFromData(picture->Data, static_cast<uint>(picture->Size), "PNG"))
      icon.addPixmap(pixmap);
  }
  return icon;
}

// The product file's key of a picture of the program.
std::string ProductPictureKey(std::string_view Name) {
  if (Name == "icon") return "Icon";
  if (Name == "bg") return "Background";
  if (Name == "bg_x2") return "Background@2x";
  if (Name == "logo") return "Logo";
  if (Name == "logo_x2") return "Logo@2x";
  return {};
}

bool ReadWholeFile(const std::string& Path, std::string* Bytes) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  *Bytes = all.str();
  return in.good() || in.eof();
}

}  // namespace

void TSetupData::Init() {
  inherited::Init();
  Name = "SetupData";
  Images = CreateInstance<TXImagesBox>(this);
  Images->Name = "Images";
  TXShellTreeView::SetNodeIcons([this](TXTreeNodeKind Kind) {
    auto it = treeIcons_.find(Kind);
    if (it == treeIcons_.end()) it = treeIcons_.emplace(Kind, TreeIcon(Kind)).first;
    return it->second;
  });
  // The double-size background only where it is drawn: a start at 1x decodes nothing more.
  std::vector<const char*> names = {"icon", "bg", "logo", "logo_x2"};
  if (HighDpi()) names.push_back("bg_x2");
  const TXProduct& product = SetupProduct();
  for (const char* name : names) {
    // A product's own picture (read from its folder), else the one the program carries.
    std::string own;
    const std::string ownPath = product.PicturePath(ProductPictureKey(name));
    if (!ownPath.empty() && !ReadWholeFile(ownPath, &own)) own.clear();
    const TXEmbeddedPicture* picture = FindEmbeddedPicture(name);
    // The picture the program carries (the demo's product names its own pictures): its pixels
    // are at hand, nothing to decode.
    if (picture && own.size() == picture->Size &&
        std::memcmp(own.data(), picture->Data, picture->Size) == 0)
      own.clear();
    if (!own.empty()) picture = nullptr;
    if (own.empty() && !picture) continue;
    const std::string_view bytes =
        own.empty() ? std::string_view(reinterpret_cast<const char*>(picture->Data), picture->Size)
                    : std::string_view(own);
    TXImageItem* item = Images->Images->Add();
    item->Name = name;
    TXImageObject* holder = item->Image();
    std::optional<TXGraphic> graphic = own.empty() ? EmbeddedGraphic(name) : std::nullopt;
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
  TXShellTreeView::SetNodeIcons({});
  treeIcons_.clear();
  RemoveLanguageListener(LanguageMethod<&TSetupData::InitializeLg>(), this);
  Engine = nullptr;
}
