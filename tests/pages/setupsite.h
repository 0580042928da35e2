//===- pages/setupsite.h - A setup server with a signed test product, for the window's tests -*- C++ -*-===//
//
// TSetupSite builds the test product's install package with xpack (a program, three holiday
// sets as components for German, Croatian and every language, a Start-menu group with a
// shortcut, the desktop-shortcut choice, the uninstall registration), signs it with a key of
// its own, and serves it with the real xsetup-server over HTTPS on 127.0.0.1 (a throwaway CA).
// A second package, "broken.pkg", installs into a relative folder, which the engine refuses:
// its installation fails. "busy.pkg" is the product, but its first GET is answered 503 with
// "Retry-After: 1" (the server's busy fault, once per site).
//
//   TSetupSite site;
//   ASSERT_TRUE(site.Start()) << site.Failure();
//   site.Describe(site.Description("product.pkg"));
//   ... Install --server site.Origin() --trust-key site.KeyFile(), TERVIK_CA_FILE=site.CAFile()
//
// The product installs into "<home>Tervik Calendar" (below the sandboxed HOME); Installed
// answers its files. Threads: the test's thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/programs.h"
#include "net/signing.h"
#include "support/sandbox.h"

namespace pagestest {

// The subtitle the test description sends.
inline constexpr char kSubtitle[] = "Your month at a glance, with a note for every day";
// The uninstall entry's key name (the application's LogTitle).
inline constexpr char kLogTitle[] = "TervikCalendarTest";

class TSetupSite {
 public:
  TSetupSite();
  // Builds the packages and starts the server; false with Failure() when something is missing.
  bool Start();
  const std::string& Failure() const { return failure_; }

  // https://127.0.0.1:PORT
  std::string Origin() const { return server_.Url(""); }
  std::string DescriptionUrl() const { return server_.DescriptionUrl(); }
  std::filesystem::path CAFile() const { return server_.CAFile(); }
  const std::filesystem::path& KeyFile() const { return keyFile_; }

  // A setup description with the title, the subtitle and the link that lists Package.
  std::string Description(const std::string& Package) const;
  void Describe(const std::string& Text) { server_.WriteFile("description.txt", Text); }
  // A file of the server's root with its signature (made for its name) beside it.
  void Publish(const std::string& Name, const std::string& Bytes);

  // Where the product goes, and the files there (relative paths, sorted).
  static std::string InstallFolder();
  static std::vector<std::string> Installed();
  // Removes the product's folder, its Start-menu group and its uninstall entry.
  static void RemoveInstalled();
  // The uninstall entry's UninstallString ("" when there is none).
  static std::string UninstallString();

 private:
  bool BuildPackage(const std::string& Name, const std::string& Script);
  testsupport::TempDir dir_;
  nettest::TKeyPair key_;
  std::filesystem::path keyFile_;
  nettest::TSetupServer server_;
  std::string failure_;
};

// A test suite with one site for all its tests (started once); every test starts without the
// product installed and with the product's description.
class SiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  static TSetupSite* site_;
};

}  // namespace pagestest
