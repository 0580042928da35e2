/*
 * Brings the windowing layer up in a fixed order (display, fonts, skin pictures, message pump,
 * dialogs) and takes the handlers and pump back down.
 */
#include "ui/controls/windowing.h"

#include "locale/msgbox.h"
#include "ui/controls/appskin.h"
#include "ui/controls/msgdialog.h"
#include "ui/controls/qtloop.h"
#include "ui/controls/scaling.h"

void StartWindowing(const TXImageObject* AppIcon) {
  InstallQtDisplayProvider();
  InitAppFonts();
  APSkin()->LoadSkinData(AppIcon);
  InstallQtMessagePump();
  InstallMessageDialog();
}

void StopWindowing() {
  SetMessageBoxHandler(nullptr);
  SetInputQueryHandler(nullptr);
  RemoveQtMessagePump();
}
