// xpack setup: the one-file setup of a product. The generic one file the build makes
// (Install-x86_64) is copied with its payload extended (platform/onefile.h): a skippable frame
// naming the product's id first, the product's folder (its product file, pictures and keys, as a
// ustar archive with its MANIFEST lines) as a zstd frame last, and a new trailer whose hash
// covers the whole payload. The start program checks all of it as it checks the program.
#include <sodium.h>
#include <zstd.h>

#include <QBuffer>
#include <QImage>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "app/product.h"
#include "commands.h"
#include "imaging/kernels.h"
#include "imaging/resample.h"
#include "net/signature.h"
#include "platform/files.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/onefile.h"

namespace xpack {

// Setup prints this help text. The default level of 19 and the 1–22 range it accepts are enforced
// when the options are parsed.
const char kSetupUsage[] =
    "  xpack setup PRODUCT.ini -o OUT [--base SETUP] [--level N]\n"
    "      writes OUT, the one-file setup of the product PRODUCT.ini describes (its title in\n"
    "      each language, id, server, link, release keys, version and pictures; see \"Publishing\n"
    "      your own product\" in docs/deploy.md): the generic one-file setup SETUP (by default\n"
    "      Install-x86_64 beside xpack) stamped with them. Pictures of another size but the same\n"
    "      shape are resampled (Lanczos); a missing @2x picture is made from the other. N is the\n"
    "      zstd level of the product's part (default 19)\n";

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "xpack: setup: %s\n", why.c_str());
  return kExitFailure;
}

// Reads the whole file through the stream buffer. When it fails, callers report errno as left by
// the failed open or read.
bool ReadAll(const std::string& Path, std::string* Bytes) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *Bytes = all.str();
  return !in.bad();
}

// Writes two lowercase hex digits per byte, high nibble first; for example, 0xA5 becomes "a5".
std::string HexOf(const unsigned char* Data, size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < Size; ++i) {
    hex += kDigits[Data[i] >> 4];
    hex += kDigits[Data[i] & 15];
  }
  return hex;
}

// --- The product's folder as a ustar archive --------------------------------------------------

void Octal(char* Field, size_t Size, uint64_t Value) {
  // Zero-pads to Size − 1 octal digits and leaves room for snprintf's closing NUL. For example,
  // Size 8 with 0755 gives "0000755".
  std::snprintf(Field, Size, "%0*llo", static_cast<int>(Size - 1),
                static_cast<unsigned long long>(Value));
}

// Builds one 512-byte ustar header with uid, gid and mtime set to zero, followed by the data
// padded to a multiple of 512 bytes.
void TarEntry(std::string& Out, const std::string& Name, char Type, unsigned Mode,
              std::string_view Data) {
  char h[512] = {};
  // The name is cut to 99 bytes so that the 100-byte field keeps a NUL.
  std::memcpy(h, Name.data(), std::min<size_t>(Name.size(), 99));
  Octal(h + 100, 8, Mode);
  Octal(h + 108, 8, 0);
  Octal(h + 116, 8, 0);
  Octal(h + 124, 12, Data.size());
  Octal(h + 136, 12, 0);
  h[156] = Type;
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum is the sum of all header bytes with its own field counted as eight spaces. It is
  // written as six octal digits and a NUL, leaving the field's last byte a space.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  Out.append(h, sizeof h);
  Out.append(Data);
  // Pads to the next block boundary: 700 bytes of data get 324 zero bytes, and exactly 512 bytes
  // get none.
  Out.append((512 - Data.size() % 512) % 512, '\0');
}

struct TStampedFile {
  std::string Name;  // below "product/"
  std::string Bytes;
};

// The archive of the folder "product" with its MANIFEST lines ("0 0 - product", then
// "SIZE MODE BLAKE2b-256 product/NAME" per file), as the start program unpacks and checks it.
std::string ProductArchive(const std::vector<TStampedFile>& Files) {
  std::string tar, manifest = "0 0 - product\n";
  // The folder's own entry comes first and the MANIFEST entry last, after every file.
  TarEntry(tar, "product/", '5', 0755, {});
  for (const TStampedFile& file : Files) {
    // This is an unkeyed 32-byte BLAKE2b of the file's bytes, as hex in its MANIFEST line.
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(file.Bytes.data()), file.Bytes.size(),
                       nullptr, 0);
    manifest += std::to_string(file.Bytes.size()) + " 644 " + HexOf(digest, sizeof digest) +
                " product/" + file.Name + "\n";
    TarEntry(tar, "product/" + file.Name, '0', 0644, file.Bytes);
  }
  TarEntry(tar, "MANIFEST", '0', 0644, manifest);
  // Two zero blocks end the archive.
  tar.append(1024, '\0');
  return tar;
}

// --- Pictures ----------------------------------------------------------------------------------

const TXProductPicture* PictureSpec(const std::string& Key) {
  // Returns nullptr for a key not in kProductPictures. The callers here dereference the result, so
  // they pass only keys from that table.
  for (const TXProductPicture& p : kProductPictures)
    if (Key == p.Key) return &p;
  return nullptr;
}

std::string SizeText(int W, int H) {
  return std::to_string(W) + " x " + std::to_string(H);
}

// The stamped PNG of the picture Key: its own file when it has the size, else the file given for
// it (or for its other form) resampled with the Lanczos kernel, when the shape agrees.
bool MakePicture(const TXProduct& Product, const std::string& Key, const std::string& Other,
                 std::string* Png, std::string* Error) {
  const TXProductPicture& wanted = *PictureSpec(Key);
  std::string path = Product.PicturePath(Key);
  // The picture's own file is preferred; otherwise the other form's file is used. given names
  // whichever key supplied the file, for the error texts.
  const bool own = !path.empty();
  if (!own) path = Product.PicturePath(Other);
  const std::string given = own ? Key : Other;
  std::string bytes;
  if (!ReadAll(path, &bytes)) {
    *Error = given + ": cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                          static_cast<int>(bytes.size())) ||
      image.isNull()) {
    *Error = given + ": " + path + " is no picture that can be read (give a PNG file)";
    return false;
  }
  // Bytes are kept unchanged only when the size matches and the file starts with the PNG
  // signature. A picture of the right size in another format is passed through the resampler at
  // the same size and encoded as PNG.
  const bool png = bytes.rfind("\x89PNG", 0) == 0;
  if (image.width() == wanted.Width && image.height() == wanted.Height && png) {
    *Png = std::move(bytes);
    return true;
  }
  // The same shape: the sides' ratios agree within 2 %.
  const double shape = static_cast<double>(image.width()) * wanted.Height /
                       (static_cast<double>(image.height()) * wanted.Width);
  if (std::fabs(shape - 1.0) > 0.02) {
    *Error = given + ": " + path + " is " + SizeText(image.width(), image.height()) + "; " + Key +
             " is " + SizeText(wanted.Width, wanted.Height) +
             " (a larger or smaller picture of that shape is resampled)";
    return false;
  }
  QImage target;
  // The picture is converted to ARGB32 before resampling.
  if (!xFilters::ResamplePng(image.convertToFormat(QImage::Format_ARGB32), target, wanted.Width,
                             wanted.Height, LanczosKernel())) {
    *Error = given + ": " + path + " cannot be resampled to " + SizeText(wanted.Width, wanted.Height);
    return false;
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!target.save(&buffer, "png")) {
    *Error = given + ": the resampled picture cannot be encoded";
    return false;
  }
  Png->assign(encoded.constData(), static_cast<size_t>(encoded.size()));
  std::printf("xpack: setup: %s made from %s (%s), resampled to %s\n", Key.c_str(), path.c_str(),
              SizeText(image.width(), image.height()).c_str(),
              SizeText(wanted.Width, wanted.Height).c_str());
  return true;
}

// Takes up to four dot-separated parts, leaving any missing ones at 0. For example, "2.1" gives
// {2, 1, 0, 0}, and a fifth part returns false.
bool ParseVersion(const std::string& Text, uint32_t Parts[4]) {
  std::fill(Parts, Parts + 4, 0u);
  std::istringstream in(Text);
  std::string part;
  for (int i = 0; std::getline(in, part, '.'); ++i) {
    if (i >= 4) return false;
    Parts[i] = static_cast<uint32_t>(std::stoul(part));
  }
  return true;
}

}  // namespace

// Reads PRODUCT.ini and checks that the base is an undamaged, unstamped one-file setup. It then
// gathers the pictures, keys and rewritten product file into an archive and stamps the version
// into the start program. Finally it writes the program, a new payload and a new trailer
// atomically as OUT.
int Setup(const TArgs& args) {
  std::string productPath, outPath, basePath;
  int level = 19;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-o" || a == "--base" || a == "--level") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (a == "-o") outPath = value;
      else if (a == "--base") basePath = value;
      else {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // end must reach the end of the text, so "19x" is refused, as is any level outside 1 to
        // 22.
        if (value.empty() || *end || n < 1 || n > 22)
          return UsageError("setup", "--level needs a zstd level from 1 to 22");
        level = static_cast<int>(n);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return UnknownOption("setup", a, {"-o", "--base", "--level"});
    } else if (productPath.empty()) {
      productPath = a;
    } else {
      return UsageError("setup", "one PRODUCT.ini expected, not also \"" + a + "\"");
    }
  }
  if (productPath.empty() || outPath.empty())
    return UsageError("setup", "PRODUCT.ini and -o OUT are needed");
  if (basePath.empty()) {
    const std::string self = platform::ExecutablePath();
    // The default base is Install-x86_64 in the folder of the running executable, taken up to its
    // last '/'.
    basePath = self.substr(0, self.rfind('/') + 1) + "Install-x86_64";
    if (!platform::PathExists(basePath))
      return Fail("no generic setup " + basePath +
                  " beside xpack; give the one-file setup to stamp with --base SETUP");
  }

  TXProduct product;
  std::string error;
  if (!ReadProductFile(productPath, &product, &error)) return Fail(error);

  // The base: a one file of the generic setup, not one already stamped.
  std::string base;
  if (!ReadAll(basePath, &base)) return Fail("cannot read " + basePath + ": " + std::strerror(errno));
  // The trailer occupies the last kOneFileTrailerSize bytes and is parsed against the file's total
  // size. A file shorter than that has no trailer at all.
  const std::optional<platform::TOneFileTrailer> trailer =
      base.size() >= platform::kOneFileTrailerSize
          ? platform::ParseOneFileTrailer(
                std::string_view(base).substr(base.size() - platform::kOneFileTrailerSize),
                base.size())
          : std::nullopt;
  if (!trailer)
    return Fail(basePath + " is no one-file setup (it ends without the one file's trailer); give "
                "the generic Install-x86_64 the build makes");
  std::string_view payload = std::string_view(base).substr(trailer->Offset, trailer->Size);
  {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), nullptr, 0);
    // The payload's 32-byte BLAKE2b must equal the trailer's hash before anything is built on it.
    if (std::memcmp(digest, trailer->Hash.data(), sizeof digest) != 0)
      return Fail(basePath + " is damaged (its payload's hash does not match its trailer)");
  }
  // A product frame in the payload marks a setup that is already stamped. Stamping only starts
  // from the generic one.
  if (const std::optional<std::string> id = platform::ParseProductFrame(payload))
    return Fail(basePath + " is the setup of the product \"" + *id +
                "\" already; give the generic Install-x86_64 the build makes");

  // The product's folder: its pictures at their sizes, its keys, its file.
  std::vector<TStampedFile> files;
  // The copy written into the folder has its pictures and keys replaced by their names inside the
  // folder.
  TXProduct stamped = product;
  stamped.Pictures.clear();
  stamped.TrustKeys.clear();
  for (const char* kind : {"Background", "Logo", "Icon"}) {
    const std::string one = kind, two = one + "@2x";
    // Each kind needs at least one of its two forms. The missing form is made from the other by
    // MakePicture.
    if (product.PicturePath(one).empty() && product.PicturePath(two).empty()) {
      const TXProductPicture& a = *PictureSpec(one);
      const TXProductPicture& b = *PictureSpec(two);
      return Fail(productPath + ": [Pictures] needs " + one + " (" + SizeText(a.Width, a.Height) +
                  "; " + two + ", " + SizeText(b.Width, b.Height) + ", is made from it if not given)");
    }
    for (const std::string& key : {one, two}) {
      std::string png;
      if (!MakePicture(product, key, key == one ? two : one, &png, &error))
        return Fail(productPath + ": " + error);
      const std::string name = PictureSpec(key)->StampedName;
      stamped.Pictures[key] = name;
      files.push_back({name, std::move(png)});
    }
  }
  for (size_t i = 0; i < product.TrustKeys.size(); ++i) {
    const std::string path = product.PathOf(product.TrustKeys[i]);
    std::string text;
    TXSigningPublicKey key;
    if (!ReadAll(path, &text))
      return Fail(productPath + ": TrustKey: cannot read " + path + ": " + std::strerror(errno));
    if (!ParsePublicKey(text, &key, &error))
      return Fail(productPath + ": TrustKey: " + path + " is no public key file (" + error +
                  "); make one with xpack keygen or minisign -G");
    // Keys are renamed in order as key-1.pub, key-2.pub and so on. Their text is stored exactly as
    // read.
    const std::string name = "key-" + std::to_string(i + 1) + ".pub";
    stamped.TrustKeys.push_back(name);
    files.push_back({name, text});
  }
  // The product file is written to a temporary file beside OUT and read back. It is removed before
  // the read result is checked, so it does not stay behind on failure.
  const std::string iniPath = outPath + ".product.ini.tmp";
  if (!WriteProductFile(iniPath, stamped, &error)) return Fail(error);
  std::string ini;
  const bool readBack = ReadAll(iniPath, &ini);
  std::remove(iniPath.c_str());
  if (!readBack) return Fail("cannot read back " + iniPath);
  // product.ini is placed first in the archive, ahead of the pictures and keys.
  files.insert(files.begin(), {"product.ini", ini});

  // The start program, with the product's version in its version note.
  std::string launcher = base.substr(0, trailer->Offset);
  // The version note is stamped only when the product file gives a version.
  if (!product.Version.empty()) {
    uint32_t v[4];
    if (!ParseVersion(product.Version, v) ||
        !platform::StampVersionOfBytes(launcher, v[0], v[1], v[2], v[3]))
      return Fail(basePath + "'s start program carries no version note to stamp " +
                  product.Version + " into");
  }

  // The new payload: the product frame, the program's frames, the product's folder.
  const std::string archive = ProductArchive(files);
  // The buffer starts at ZSTD_compressBound and is then shrunk to the packed size.
  std::string folderFrame(ZSTD_compressBound(archive.size()), '\0');
  const size_t packed =
      ZSTD_compress(folderFrame.data(), folderFrame.size(), archive.data(), archive.size(), level);
  if (ZSTD_isError(packed)) return Fail(std::string("cannot pack: ") + ZSTD_getErrorName(packed));
  folderFrame.resize(packed);
  // The new payload is the product frame, then the generic payload unchanged, then the folder's
  // zstd frame.
  std::string newPayload = platform::EncodeProductFrame(product.Id);
  newPayload.append(payload);
  newPayload.append(folderFrame);

  platform::TOneFileTrailer newTrailer;
  // The new trailer records where the payload starts and its length, with the 32-byte BLAKE2b of
  // the whole new payload.
  newTrailer.Offset = launcher.size();
  newTrailer.Size = newPayload.size();
  crypto_generichash(newTrailer.Hash.data(), newTrailer.Hash.size(),
                     reinterpret_cast<const unsigned char*>(newPayload.data()), newPayload.size(),
                     nullptr, 0);
  std::string out = std::move(launcher);
  out += newPayload;
  out += platform::EncodeOneFileTrailer(newTrailer);
  platform::FileError fileError;
  // OUT is replaced atomically with mode 0755, so it stays executable.
  if (!platform::WriteFileAtomic(outPath, out, 0755, &fileError))
    return Fail("cannot write " + outPath + ": " + fileError.Message);
  std::printf("xpack: setup: wrote %s (%zu bytes): \"%s\" (id %s, server %s%s%s)\n",
              outPath.c_str(), out.size(), product.TitleFor(9).c_str(), product.Id.c_str(),
              product.Server.c_str(), product.Version.empty() ? "" : ", setup version ",
              product.Version.c_str());
  return kExitOk;
}

}  // namespace xpack
