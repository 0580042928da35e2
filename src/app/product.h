//===- app/product.h - The product a setup is made for: its product file -*- C++ -*-===//
//
// A setup installs one product, described by a small text file in the Desktop Entry manner
// (docs/deploy.md, "Publishing your own product"):
//
//   [Product]
//   Id=quillfern                     the application id the setup sends (the cache folder's name)
//   Title=Quillfern Clock            every sentence that names the product; Title[de], Title[hr]
//   Title[de]=Quillfern-Uhr          in German and Croatian (else Title)
//   Vendor=Quillfern Works           the publisher, in the log
//   Server=https://setup.example     the setup server (the setup script's fixed path is added)
//   Link=https://example/clock       the Finish page's address when the description has none
//   TrustKey=release.pub             one line per public key file: the release keys
//   Version=1.2                      the setup's own version (else the program's)
//   [Pictures]
//   Background=bg.png                624 x 410 (Background@2x: 1248 x 820)
//   Logo=logo.png                    48 x 48   (Logo@2x: 96 x 96)
//   Icon=icon.png                    32 x 32   (Icon@2x: 64 x 64)
//
// Paths are relative to the file's folder. ReadProductFile checks every line and names the file,
// the line and the fix of the first fault; WriteProductFile writes the form `xpack setup` stamps
// into a setup (the pictures and keys by the names given).
//
// CurrentProduct is the running setup's product, decided once on the main thread: the product a
// one-file setup carries (the folder "product" beside the unpacked program, checked by the start
// program with the rest), else the file named by TERVIK_PRODUCT_FILE (for development and
// tests; the dynamic program only), else the built-in Tervik Calendar. A product that cannot be
// read answers null with the reason.
//
// Threads: ReadProductFile and WriteProductFile on any; CurrentProduct on the main thread first.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TXProduct {
  std::string Id;
  std::map<std::string, std::string> Titles;  // "" for every language, "de", "hr", "en"
  std::string Vendor;
  std::string Server;
  std::string Link;
  std::vector<std::string> TrustKeys;  // key files, as written in the file
  std::string Version;
  std::map<std::string, std::string> Pictures;  // "Background", "Logo@2x", ... -> file
  std::string Folder;  // the folder of the product file ("" for the built-in product)

  // The title in the interface language of that id: Title[de] for 7, Title[hr] for 1050,
  // Title[en] for 9, else Title.
  std::string TitleFor(int32_t LanguageID) const;
  // A path of the file (a picture's, a key's) made absolute against Folder.
  std::string PathOf(const std::string& Name) const;
  // The file of a picture, made absolute, or "" when the product names none.
  std::string PicturePath(const std::string& Key) const;
};

// The picture keys, their sizes in pixels, and the file names a stamped setup gives them.
struct TXProductPicture {
  const char* Key;  // "Background@2x"
  int Width;
  int Height;
  const char* StampedName;  // "background@2x.png"
};
extern const TXProductPicture kProductPictures[6];

// The environment variable that names a product file for a setup that carries none.
inline constexpr char kProductFileVariable[] = "TERVIK_PRODUCT_FILE";

bool ReadProductFile(const std::string& Path, TXProduct* Product, std::string* Error);
bool WriteProductFile(const std::string& Path, const TXProduct& Product, std::string* Error);

// Tervik Calendar, the product of the setup that carries no product of its own.
const TXProduct& BuiltInProduct();
// The running setup's product (see above); null with *Error when it cannot be read.
const TXProduct* CurrentProduct(std::string* Error = nullptr);
// Where CurrentProduct came from: "" (built in), or the product file's path.
std::string CurrentProductFile();
