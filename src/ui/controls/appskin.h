//===- ui/controls/appskin.h - The application skin's pictures -*- C++ -*-===//
//
// TXAPSkin (APSkin(), one for the run) keeps five image boxes: the application's images
// ("Application", "Application16", "Application48"), and the error, information, question and
// warning symbols ("64", "48", "32", "16"); and a list of further named boxes (the message
// dialog finds named pictures in the box "ImagesBox"). A box that is not set, and a named box
// that is not in the list, answer a shared empty box. UseSkinData fills the five from a skin
// data module (TxskWinData, made and owned here by LoadSkinData when the program has none of
// its own; its four symbols are drawn when the first of them is asked for, not at start).
//
// Ownership: boxes set from outside are not owned and must stay until replaced or cleared
// (ClearBoxes); the module made by LoadSkinData lives as long as the skin.
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QIcon>
#include <string>

#include "framework/component.h"
#include "imaging/images.h"
#include "imaging/skin.h"

class TXAPSkin : public TComponent {
  X_CLASS(TXAPSkin, TComponent)
 public:
  explicit TXAPSkin(TComponent* owner = nullptr) : TComponent(owner) {}
  void Init() override;

  TXImagesBox* AppImages() const { return Or(app_); }
  TXImagesBox* ErrorImages() const { return Symbols(error_); }
  TXImagesBox* InfoImages() const { return Symbols(info_); }
  TXImagesBox* QuestionImages() const { return Symbols(question_); }
  TXImagesBox* WarningImages() const { return Symbols(warning_); }
  void SetAppImages(TXImagesBox* Box) { app_ = Box; }
  void SetErrorImages(TXImagesBox* Box) { error_ = Box; }
  void SetInfoImages(TXImagesBox* Box) { info_ = Box; }
  void SetQuestionImages(TXImagesBox* Box) { question_ = Box; }
  void SetWarningImages(TXImagesBox* Box) { warning_ = Box; }

  // Further boxes by component name (not owned).
  TXImagesBoxList& Boxes() { return boxes_; }
  TXImagesBox* Box(const std::string& Name) const;

  // The five boxes of a skin data module (not owned).
  void UseSkinData(TxskWinData* Data);
  // Makes this skin's own data module with the program icon AppIcon (may be nullptr) and uses
  // it; a second call makes it again.
  void LoadSkinData(const TXImageObject* AppIcon = nullptr);
  // Forgets every box (set or named).
  void ClearBoxes();

  // The shared empty box.
  static TXImagesBox* EmptyBox();

 private:
  TXImagesBox* Or(TXImagesBox* Box) const { return Box ? Box : EmptyBox(); }
  // A symbol box; the own module's symbols are drawn when the first of them is asked for.
  TXImagesBox* Symbols(TXImagesBox* Box) const;
  TXImagesBox* app_ = nullptr;
  TXImagesBox* error_ = nullptr;
  TXImagesBox* info_ = nullptr;
  TXImagesBox* question_ = nullptr;
  TXImagesBox* warning_ = nullptr;
  TXImagesBoxList boxes_;
  TxskWinData* ownData_ = nullptr;  // owned as a component
  mutable bool symbolsPending_ = false;  // ownData_'s symbols are not drawn yet
};

// The application skin, made on first use.
TXAPSkin* APSkin();

// The picture Name of the application box as an icon (null when it is missing or undecodable).
QIcon ApplicationIcon(const std::string& Name = "Application16");
