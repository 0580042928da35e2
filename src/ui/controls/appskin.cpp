/*
 * Keeps the program's one set of image boxes. Each accessor passes its box through Or, so an unset
 * box or an unknown name answers the shared empty box rather than nullptr. LoadSkinData builds an
 * owned data module and copies its five boxes in through UseSkinData. The four symbol boxes of
 * that module are drawn only when Symbols first hands one of them out.
 */
#include "ui/controls/appskin.h"

#include <QPixmap>

X_CLASS_IMPL(TXAPSkin);

void TXAPSkin::Init() {
  inherited::Init();
}

TXImagesBox* TXAPSkin::EmptyBox() {
  // Made on the first call. Every unset or unknown box returns this same instance.
  static TXImagesBox* box = CreateInstance<TXImagesBox>();  // lives to the end
  return box;
}

TXImagesBox* TXAPSkin::Box(const std::string& Name) const {
  return Or(boxes_.Find(Name));
}

void TXAPSkin::UseSkinData(TxskWinData* Data) {
  if (!Data) return;
  app_ = Data->AppImages;
  error_ = Data->ErrorImages;
  info_ = Data->InfoImages;
  question_ = Data->QuestionImages;
  warning_ = Data->WarningImages;
}

void TXAPSkin::LoadSkinData(const TXImageObject* AppIcon) {
  // The boxes are dropped before the old module is freed, so no field is left pointing into it.
  ClearBoxes();
  if (ownData_) FreeObject(ownData_);
  ownData_ = CreateInstance<TxskWinData>(this);
  ownData_->CreateAppImages(AppIcon);
  UseSkinData(ownData_);
  // The symbols are not drawn yet. The first symbol accessor that returns one of this module's
  // four boxes draws them.
  symbolsPending_ = true;
}

TXImagesBox* TXAPSkin::Symbols(TXImagesBox* Box) const {
  if (symbolsPending_ && ownData_ && Box &&
      (Box == ownData_->ErrorImages || Box == ownData_->InfoImages ||
       Box == ownData_->QuestionImages || Box == ownData_->WarningImages)) {
    // The flag is cleared first, so CreateSymbols runs at most once per LoadSkinData. A box set
    // from outside never triggers it.
    symbolsPending_ = false;
    ownData_->CreateSymbols();
  }
  return Or(Box);
}

void TXAPSkin::ClearBoxes() {
  app_ = error_ = info_ = question_ = warning_ = nullptr;
  boxes_.Clear();
}

TXAPSkin* APSkin() {
  static TXAPSkin* skin = CreateInstance<TXAPSkin>();  // lives to the end
  return skin;
}

QIcon ApplicationIcon(const std::string& Name) {
  TXGraphic graphic;
  if (!ImageObjectToGraphic(APSkin()->AppImages()->Images->FindImage(Name), graphic)) return {};
  return QIcon(QPixmap::fromImage(graphic.Image));
}
