//===- app/setupdata.h - The setup's data modules: languages, pictures, product settings -*- C++ -*-===//
//
// TSetupModule ("SetupModule") owns the application wizard AppWiz (the program's one, made in
// Init) and the three embedded language files as stream boxes: LoadLanguages sets the wizard's
// AppID 111 and AppVer 510 and adds English, Deutsch, Hrvatski in that order.
//
// TSetupData ("SetupData") owns the box Images with the setup's pictures: the product's own
// (app/product.h: Icon, Background, Logo, Logo@2x, Background@2x, read from its folder) where
// it has them, else those embedded at build time: "icon" (an icon of 32 x 32), "bg"
// (624 x 410), "logo" (48 x 48), "logo_x2" (96 x 96), and on a screen that is not at 1x
// (HighDpi) "bg_x2" (1248 x 820), decoded only then. It gives
// the folder tree its icons at 1x and 2x ("tree-computer", "tree-drive", "tree-folder" and their
// "_x2"), decoded when a tree is first built.
// InitializeEngine writes Images and the form and panel colours into the engine and registers
// InitializeLg as a language-change listener, which runs at once and after every language
// change: the engine's ProductTitle follows the interface language (the product's Title[de]
// for 7, Title[hr] for 1050, else its Title; built in: "Tervik Kalender" for 7, "Tervik
// Calendar" for 1050 and every other id). Destruction removes the listener first, so
// no language change reaches an engine that is gone. The other product settings (version,
// application id, server, trusted keys) are app/productsettings.h's.
//
// Threads: main thread only. Ownership: the modules are components (owned by their owner);
// Engine is not owned.
//===----------------------------------------------------------------------===//
#pragma once

#include <QIcon>
#include <map>

#include "framework/component.h"
#include "imaging/images.h"
#include "locale/appwizard.h"
#include "ui/controls/shelltree.h"

class TXInstallWizardEngine;

class TSetupModule : public TComponent {
  X_CLASS(TSetupModule, TComponent)
 public:
  explicit TSetupModule(TComponent* owner = nullptr) : TComponent(owner) {}
  void Init() override;

  TXAppWizard* AppWiz = nullptr;  // owned as a component
  // Steps 4 and 5 of the start: identity, then the three files. Answers how many were added.
  int LoadLanguages();
};

class TSetupData : public TComponent {
  X_CLASS(TSetupData, TComponent)
 public:
  explicit TSetupData(TComponent* owner = nullptr) : TComponent(owner) {}
  void Init() override;
  void BeforeDestruction() override;

  TXImagesBox* Images = nullptr;            // owned as a component
  TXInstallWizardEngine* Engine = nullptr;  // not owned

  void InitializeEngine(TXInstallWizardEngine* AEngine);
  void InitializeLg();
  void InitializeEn();
  void InitializeDe();
  void InitializeHr();
  void DataModuleDestroy();

  // The picture of that name (null when the program does not carry it).
  TXImageObject* Picture(const char* Name) const;

 private:
  std::map<TXTreeNodeKind, QIcon> treeIcons_;  // decoded on first use
};
