//===- product/identity.h - How other programs recognise Tervik Calendar -*- C++ -*-===//
//
// The names that a setup (or any other program of the user) uses to find a running copy of
// Tervik Calendar. An install script names them in its application entry: kMutexName as the
// entry's mutex, kWindowTitle as its window title; the setup then sends the hidden window the
// close request (the registered message "APMActivateApplication" with wParam 2).
//
//   kMutexName     the named mutex (platform/mutex.h) held while a copy runs
//   kWindowTitle   the title of the copy's hidden message window of class "TPUtilWindow";
//                  the same in every language (the visible window's title is translated)
//   kExecutableName the program file's name
//   kWindowClass   the class of its windows (X11 WM_CLASS, the Wayland application id): a
//                  shortcut names it as StartupWMClass so that a desktop ties the windows to it
//   kProductId     the id its setup knows it by (the setup's application id): the setup that
//                  installed it is kept for it under that id (platform/keptsetup.h)
//
// The requests the hidden window answers ("APMActivateApplication"):
//   wParam 2            end: the note being edited is saved and the program ends (answers 1)
//   wParam 0            activate: the window is shown, restored and raised (answers 1)
//   wParam 1, lParam J  open: as activate, then the day with Julian day number J is selected
//===----------------------------------------------------------------------===//
#pragma once

namespace calendar {

inline constexpr char kMutexName[] = "TervikCalendar.Running";
inline constexpr char kWindowTitle[] = "Tervik Calendar";
inline constexpr char kExecutableName[] = "tervik-calendar";
inline constexpr char kWindowClass[] = "tervik-calendar";
inline constexpr char kProductId[] = "tervik";

// wParam values of "APMActivateApplication".
inline constexpr unsigned kRequestActivate = 0;
inline constexpr unsigned kRequestOpen = 1;
inline constexpr unsigned kRequestClose = 2;

}  // namespace calendar
