//===- ui/ui_env.h - The windowing test environment -*- C++ -*-===//
//
// Every test of this executable runs with one QApplication on the offscreen platform, the Fusion
// style, DejaVu Sans (9 pt) as the application and caption font, a scale factor of 1 and a
// display of 1280 x 1024 pixels. DisplayAt(dpi) switches the display's logical dpi for a test;
// a fixture that uses it restores 96 dpi.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>
#include <QWidget>
#include <string>

namespace uitest {

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 1024;

// The display at dpi (both directions).
void DisplayAt(int Dpi);
// The gallery folder (made on first use).
std::string GalleryDir();
// Saves a picture of the widget (its client area) as NAME.png in the gallery; answers the path.
std::string SaveShot(QWidget& Widget, const std::string& Name);
// Renders a widget into an image (ARGB32).
QImage Render(QWidget& Widget);

}  // namespace uitest

#include "framework/component.h"
#include "locale/appwizard.h"

namespace uitest {

// The three embedded languages in an application wizard, English selected; the word table is
// freed again at the end.
class Languages {
 public:
  Languages();
  ~Languages();
  // 0 English, 1 Deutsch, 2 Hrvatski.
  void Select(int Index);
  TXAppWizard& Wizard() { return *wizard_; }

 private:
  TXOwn<TComponent> owner_;
  TXOwn<TXAppWizard> wizard_;
};

}  // namespace uitest
