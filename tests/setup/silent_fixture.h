//===- tests/setup/silent_fixture.h - A setup server with signed packages for Install --silent -*-
//C++ -*-===//
//
// TSilentFixture starts the real setup server (HTTPS on 127.0.0.1, its own CA) and publishes
// packages built by xpack from a calendar script, each signed by a key the test trusts (its
// public key file is given with --trust-key), file by file (TERVIK_PER_FILE_SIGNATURES=1 for
// the test's setups; the signed releases have a fixture of their own). The script: one application that keeps an undo
// log (so it is registered for uninstalling) and holds the mutex kMutex while running, three
// components (German holidays, LgID 7; Croatian holidays, LgID 1050; moon phases, any
// language), a default folder below HOME, a Start-menu group with a shortcut and a desktop
// shortcut. Options() gives the unattended options that point at this server.
//
// Threads: the test's thread. Everything is written below the sandboxed HOME.
//===----------------------------------------------------------------------===//
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/options.h"
#include "framework/strutil.h"
#include "install/macros.h"
#include "install/script.h"
#include "install/uninstall.h"
#include "net/download.h"
#include "net/http.h"
#include "net/programs.h"
#include "net/signing.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "tasks/future.h"

namespace silenttest {

namespace fs = std::filesystem;

inline constexpr char kMutex[] = "TervikSilentTestMutex";
inline constexpr char kLogTitle[] = "TervikSilentTest";
inline constexpr char kDefaultFolder[] = "Tervik Silent";  // below HOME
inline constexpr char kDefaultGroup[] = "Tervik Silent";
inline const std::string kPost = "POST /cgi/orvane/orvane.php 200";

// The calendar's script; Extra are items that run first (a failing one for the failure case).
inline std::string CalendarScript(const std::string& extra = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Tervik Calendar</p>
      <p name="DefaultFolderName">&lt;home&gt;)" +
         std::string(kDefaultFolder) + R"(</p>
      <p name="DefaultGroupName">)" +
         kDefaultGroup + R"(</p>
      <p name="optShowCreateDesktopShortcut">True</p>
      <o name="AppItems">
        <i name="TXUIAppItem">
          <p name="optSaveLog">True</p>
          <p name="AppIdx">1</p>
          <p name="Title">Tervik Calendar</p>
          <p name="LogTitle">)" +
         kLogTitle + R"(</p>
          <p name="Version">5.3.0.1</p>
          <p name="Mutex">)" +
         kMutex + R"(</p>
          <p name="MutexTitle">Tervik Calendar</p>
          <p name="Folder">&lt;install&gt;</p>
          <p name="UIExe">&lt;install&gt;uninstall</p>
          <p name="UILog">&lt;install&gt;uninstall.log</p>
        </i>
      </o>
      <o name="Items">)" +
         extra + R"(
        <i type="TXUIComponentItem"><p name="Title">German holidays</p><p name="LgID">7</p>
          <p name="AppIdx">1</p><p name="Idx">2</p></i>
        <i type="TXUIComponentItem"><p name="Title">Croatian holidays</p><p name="LgID">1050</p>
          <p name="AppIdx">1</p><p name="Idx">3</p></i>
        <i type="TXUIComponentItem"><p name="Title">Moon phases</p>
          <p name="AppIdx">1</p><p name="Idx">4</p></i>
        <i type="TXUIFolderItem"><p name="SaveUndo">True</p>
          <p name="FolderName">&lt;install&gt;</p></i>
        <i type="TXUIFileItem"><p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;calendar.txt</p>
          <o name="Data"><p name="FileName">calendar.txt</p></o></i>
        <i type="TXUIFileItem"><p name="SaveUndo">True</p><p name="Component">2</p>
          <p name="FileName">&lt;install&gt;holidays-de.txt</p>
          <o name="Data"><p name="FileName">holidays-de.txt</p></o></i>
        <i type="TXUIFileItem"><p name="SaveUndo">True</p><p name="Component">3</p>
          <p name="FileName">&lt;install&gt;holidays-hr.txt</p>
          <o name="Data"><p name="FileName">holidays-hr.txt</p></o></i>
        <i type="TXUIFileItem"><p name="SaveUndo">True</p><p name="Component">4</p>
          <p name="FileName">&lt;install&gt;moon.txt</p>
          <o name="Data"><p name="FileName">moon.txt</p></o></i>
        <i type="TXUIGroupItem"><p name="SaveUndo">True</p>
          <p name="GroupName">&lt;group&gt;</p></i>
        <i type="TXUIIconItem"><p name="SaveUndo">True</p>
          <p name="LinkName">&lt;group&gt;/Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;calendar.txt</p></i>
        <i type="TXUIIconItem"><p name="SaveUndo">True</p><p name="IsDesktop">True</p>
          <p name="FolderID">16</p><p name="LinkName">Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;calendar.txt</p></i>
      </o>
    </o>
  </o>
</objects>
)";
}

// An item that cannot be carried out and aborts the run.
inline const char kAbortingItem[] = R"(
        <i type="TXUIFolderItem"><p name="ErrorOptions">eoAbort</p>
          <p name="FolderName">/proc/tervik-silent/cannot</p></i>)";

class TSilentFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPayload[] = {"calendar.txt", "holidays-de.txt", "holidays-hr.txt",
                                             "moon.txt"};

  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // These tests publish files signed one by one, without a release manifest: the setups they
    // run (in this process and as children) are told that this deployment does so.
    ::setenv("TERVIK_PER_FILE_SIGNATURES", "1", 1);
    RegisterInstallClasses();
    keyFile_ = (dir_.Path() / "trusted.pub").string();
    testsupport::WriteFileBytes(keyFile_, FormatPublicKey(trusted_.Public));
    Publish("calendar.pkg", BuildPackage("calendar", CalendarScript()));
    ASSERT_TRUE(server_.Start()) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());
    server_.Requests();
  }
  void TearDown() override {
    ::unsetenv("TERVIK_PER_FILE_SIGNATURES");
    TQvHTTP::ResetCAFile();
    QvFuture::ClearAbort();  // an unattended run ends by asking every task to give up
  }

  // A package built by xpack from Script with the payload files (each holds its own name).
  std::string BuildPackage(const std::string& name, const std::string& script) {
    const fs::path work = dir_.Path() / ("build-" + name);
    fs::create_directories(work / "payload");
    for (const char* file : kPayload) testsupport::WriteFileBytes(work / "payload" / file, file);
    testsupport::WriteFileBytes(work / "script.xml", script);
    const fs::path package = work / (name + ".pkg");
    auto r = testsupport::RunProgram({XPACK_PATH, "build", (work / "script.xml").string(), "-o",
                                      package.string(), "--payload", (work / "payload").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return testsupport::ReadFileBytes(package);
  }
  // A file of the server's root with a trusted signature beside it.
  void Publish(const std::string& name, const std::string& bytes) {
    server_.WriteFile(name, bytes);
    server_.WriteFile(name + kSignatureSuffix, trusted_.SignFile(bytes, name));
  }
  // The description, "%" standing for the server's address.
  void Describe(std::string text) {
    for (size_t at; (at = text.find('%')) != std::string::npos;)
      text.replace(at, 1, server_.Url(""));
    server_.WriteFile("description.txt", text);
  }
  std::string ServerBase() const { return server_.Url(""); }
  // "METHOD PATH STATUS" of the requests the server answered since the last call.
  std::vector<std::string> RequestsSeen() {
    std::vector<std::string> out;
    for (const std::string& l : server_.Requests()) out.push_back(l.substr(0, l.rfind(' ')));
    return out;
  }

  // Install --silent against this server, trusting the test's key.
  TXSetupOptions Options() const {
    TXSetupOptions o;
    o.Mode = TXSetupMode::Silent;
    o.Server = ServerBase();
    o.TrustKeyFiles = {keyFile_};
    o.LanguageID = 9;
    return o;
  }
  // The same as command-line arguments.
  std::vector<std::string> Args(const std::string& server = "") const {
    return {"--silent", "--server", server.empty() ? ServerBase() : server, "--trust-key", keyFile_,
            "--lang",   "9"};
  }

  // The payload files found in Folder, sorted.
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".txt") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string DefaultFolder() { return platform::HomeFolder() + "/" + kDefaultFolder; }
  static std::string ProgramsMenu() { return platform::XdgDataHome() + "/applications"; }
  static std::string Desktop() { return platform::XdgUserDir("DESKTOP"); }
  // The uninstall entry's value, "" when there is no entry.
  static std::string UninstallValue(const std::string& name) {
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    if (!registry.OpenKeyReadOnly(std::string(kUninstallKey) + "\\" + kLogTitle)) return "";
    std::string value;
    registry.ReadString(name, &value);
    registry.CloseKey();
    return value;
  }
  static void RemoveInstalled() {
    std::error_code ec;
    for (const std::string& f :
         {DefaultFolder(), ProgramsMenu(), Desktop() + "/Tervik Calendar.desktop"})
      fs::remove_all(f, ec);
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    registry.DeleteKey(std::string(kUninstallKey) + "\\" + kLogTitle);
  }

  testsupport::TempDir dir_;
  nettest::TKeyPair trusted_;
  std::string keyFile_;
  nettest::TSetupServer server_;
};

}  // namespace silenttest
