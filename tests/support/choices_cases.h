//===- tests/support/choices_cases.h - One table of the user's choices for every front end -*- C++ -*-===//
//
// The cases of the choices model (wizard/choices.h) that the model's own test, the option
// pages, Install --silent and `xinstall run` each run, so that all of them are held to the same
// answers. The script is the calendar of tests/setup/silent_fixture.h: one application
// (AppIdx 1) with German holidays (Idx 2, German only), Croatian holidays (Idx 3, Croatian
// only) and moon phases (Idx 4, every language); a default folder below HOME, a default group
// and the desktop-shortcut choice. MakeChoicesScript builds the same script in memory.
//
// A front end runs the cases it can express: the option pages show only the components of the
// run's language and cannot be asked for a number (PageCan).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/fileitems.h"
#include "install/items.h"
#include "install/script.h"

namespace choicestest {

inline constexpr char kAppTitle[] = "Tervik Calendar";
inline constexpr char kFolderName[] = "Tervik Silent";  // below HOME
inline constexpr char kGroupName[] = "Tervik Silent";

struct TChoiceCase {
  const char* Name;
  int32_t Language;
  std::vector<uint8_t> Components;  // asked for (--components)
  std::optional<std::string> Group;
  std::optional<bool> DesktopIcons;
  // The answer: the selected numbers and the summary's titles, or the refusal (a part of it).
  std::set<int> Selected;
  std::vector<std::string> Titles;
  bool Desktop = true;  // the desktop shortcut is made
  std::string Refusal;
  bool PageCan = true;
};

inline const std::vector<TChoiceCase>& ChoiceCases() {
  static const std::vector<TChoiceCase> cases = {
      {"nothing given in English: the application and the components of every language", 9, {},
       {}, {}, {0, 1, 4}, {kAppTitle, "Moon phases"}, true, "", true},
      {"nothing given in German: the German holidays too", 7, {}, {}, {}, {0, 1, 2, 4},
       {kAppTitle, "German holidays", "Moon phases"}, true, "", true},
      {"a component shown anyway, 0 and the application: the defaults", 1050, {0, 1, 3}, {}, {},
       {0, 1, 3, 4}, {kAppTitle, "Croatian holidays", "Moon phases"}, true, "", true},
      {"a component of another language asked for", 9, {3}, {}, {}, {0, 1, 3, 4},
       {kAppTitle, "Croatian holidays", "Moon phases"}, true, "", false},
      {"a group and no desktop shortcut given, the components kept", 9, {}, "Kalender", false,
       {0, 1, 4}, {kAppTitle, "Moon phases"}, false, "", true},
      {"a number the setup does not have", 9, {4, 5}, {}, {}, {}, {}, true,
       "--components: the setup has no component 5 (it has 1 Tervik Calendar, 2 German holidays, "
       "3 Croatian holidays, 4 Moon phases)",
       false},
  };
  return cases;
}

// The payload file each selected number installs (0: the program itself).
inline std::vector<std::string> FilesOf(const std::set<int>& Selected) {
  std::vector<std::string> files = {"calendar.txt"};
  if (Selected.count(2)) files.push_back("holidays-de.txt");
  if (Selected.count(3)) files.push_back("holidays-hr.txt");
  if (Selected.count(4)) files.push_back("moon.txt");
  return files;
}

// The calendar's script in memory: its application, components, folder, group and desktop
// shortcut (no other items to install).
inline TXOwn<TXInstall> MakeChoicesScript() {
  TXOwn<TXInstall> s = New<TXInstall>();
  s->Title = kAppTitle;
  s->DefaultFolderName = std::string("<home>") + kFolderName;
  s->DefaultGroupName = kGroupName;
  s->optShowCreateDesktopShortcut = true;
  TXUIAppItem* app = s->AppItems->Add();
  app->Title = kAppTitle;
  app->AppIdx = 1;
  struct Component {
    const char* Title;
    uint8_t Idx;
    uint32_t LgID;
  };
  for (const Component& spec : {Component{"German holidays", 2, 7},
                                Component{"Croatian holidays", 3, 1050},
                                Component{"Moon phases", 4, 0}}) {
    auto* c = CreateInstance<TXUIComponentItem>();
    c->Title = spec.Title;
    c->AppIdx = 1;
    c->Idx = spec.Idx;
    c->SetLgID(spec.LgID);
    s->Items->Add(c);
  }
  auto* desktop = CreateInstance<TXUIIconItem>();
  desktop->IsDesktop = true;
  desktop->LinkName = kAppTitle;
  s->Items->Add(desktop);
  s->Categorize();
  return s;
}

// The command line of a case's choices, as Install --silent and xinstall run take them.
inline std::vector<std::string> ChoiceArgs(const TChoiceCase& Case) {
  std::vector<std::string> args = {"--lang", std::to_string(Case.Language)};
  if (!Case.Components.empty()) {
    std::string list;
    for (uint8_t n : Case.Components) list += (list.empty() ? "" : ",") + std::to_string(n);
    args.insert(args.end(), {"--components", list});
  }
  if (Case.Group) args.insert(args.end(), {"--group", *Case.Group});
  if (Case.DesktopIcons) args.push_back(*Case.DesktopIcons ? "--desktop-icons" : "--no-desktop-icons");
  return args;
}

}  // namespace choicestest
