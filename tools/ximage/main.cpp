// ximage: pictures as the setup program sees them, for people who prepare them and for checks.
//
//   ximage info FILE
//   ximage resample IN OUT.png WIDTH HEIGHT [--size S]
//   ximage weights N M [--size S]
//
// Exit status: 0 success, 1 a file that does not decode or cannot be written, 2 a wrong
// command line.
#include <QFile>
#include <QImage>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/icons.h"
#include "imaging/images.h"
#include "imaging/kernels.h"
#include "imaging/resample.h"
#include "persistence/streams.h"
#include "subcommands.h"

namespace {

// The status for files that cannot be read, decoded or written; Fail answers it, and it is also
// given to kTool.
constexpr int kExitFailure = 1;

// Each usage text goes with its command in kCommands.
const char kInfoUsage[] =
    "ximage info FILE\n"
    "      the picture class, width and height (and every entry of an icon)\n";
const char kResampleUsage[] =
    "ximage resample IN OUT.png WIDTH HEIGHT [--size S]\n"
    "      IN resampled with a Lanczos kernel of radius S (default 3) into a 32-bit PNG\n";
const char kWeightsUsage[] =
    "ximage weights N M [--size S]\n"
    "      the weight map of N destination pixels from M source pixels: one line per\n"
    "      destination pixel, its tap count, then index:weight pairs (9 significant digits)\n";

// Declared ahead so that kCommands can take their addresses.
int Info(const tool::TArgs& args);
int Resample(const tool::TArgs& args);
int Weights(const tool::TArgs& args);

// The commands that main hands to tool::RunSubcommand, with their functions and usage texts.
const tool::TSubcommand kCommands[] = {
    {"info", &Info, kInfoUsage},
    {"resample", &Resample, kResampleUsage},
    {"weights", &Weights, kWeightsUsage},
};
const tool::TTool kTool{"ximage", kCommands,
                        "  Pictures: PNG, icon, bitmap and JPEG files (the class follows the\n"
                        "  extension, else the content).\n",
                        2, kExitFailure,
                        "0 success, 1 a file that does not decode or cannot be read or written,\n"
                        "2 a wrong command line."};

int Fail(const std::string& text) {
  std::fprintf(stderr, "ximage: %s\n", text.c_str());
  return kExitFailure;
}

// A whole number in [lo, hi], or false.
bool ParseInt(const std::string& text, long lo, long hi, int32_t& value) {
  // Refuses an empty text, trailing characters ("12px"), a value strtol reports as out of range,
  // and anything outside [lo, hi]; with lo 1, "0" fails.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Splits off "--size S" and answers a fresh Lanczos kernel of that size (3 without the option),
// or nullptr with the problem for a malformed option.
TXOwn<TXLanczosKernel> TakeKernel(tool::TArgs& args, std::string& problem) {
  // Only the first "--size" is taken, and it is erased together with its value, so the positional
  // indices that callers use stay right; a later "--size" stays in args.
  auto kernel = New<TXLanczosKernel>();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--size") continue;
    if (i + 1 >= args.size()) {
      problem = "--size needs a value";
      return nullptr;
    }
    char* end = nullptr;
    const float size = std::strtof(args[i + 1].c_str(), &end);
    // An empty value or trailing characters ("3x") are refused; "2.5" is accepted, and the value
    // is not range-checked here.
    if (args[i + 1].empty() || *end) {
      problem = "--size \"" + args[i + 1] + "\" is not a number";
      return nullptr;
    }
    kernel->SetSize(size);
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    break;
  }
  return kernel;
}

// The picture class of a file: by extension, else by the first bytes.
std::string ClassOf(const std::string& file, const std::string& bytes) {
  // The extension decides first; the file's content is looked at only when GraphicClassOfFile
  // answers an empty class.
  std::string cls = GraphicClassOfFile(file);
  if (!cls.empty()) return cls;
  if (bytes.rfind("\x89PNG", 0) == 0) return kPngClass;
  if (bytes.rfind("BM", 0) == 0) return kBitmapClass;
  if (bytes.rfind("\xff\xd8", 0) == 0) return kJpegClass;
  // The length 4 is needed because a literal starting with NUL would otherwise make an empty
  // string; the test matches the icon header bytes 00 00 01 00.
  if (bytes.size() >= 4 && bytes.compare(0, 4, std::string("\0\0\1\0", 4)) == 0) return kIconClass;
  return {};
}

// Reads the whole file into memory, picks its class, and loads the holder; on failure problem says
// whether reading or decoding failed.
bool LoadHolder(const std::string& file, TXImageObject& holder, std::string& problem) {
  auto stream = New<TMemoryStream>();
  if (!stream->LoadFromFile(file)) {
    problem = file + ": cannot be read: " + stream->LastErrorText();
    return false;
  }
  const std::string bytes = stream->ToString();
  const std::string cls = ClassOf(file, bytes);
  if (cls.empty() || !holder.LoadFromBytes(cls, bytes)) {
    problem = file + ": not a picture that decodes" + (cls.empty() ? "" : " as " + cls);
    return false;
  }
  return true;
}

// The first argument of Args that looks like a switch ("--x"), as a usage error; 0 when none does.
int WrongSwitch(const char* command, const tool::TArgs& args,
                const std::vector<std::string_view>& known) {
  // Any argument that starts with "--" counts, wherever it stands, so even a known switch left in
  // args reaches UnknownOption; a single "-x" passes as a positional argument.
  for (const std::string& a : args)
    if (a.rfind("--", 0) == 0) return tool::UnknownOption(kTool, command, a, known);
  return 0;
}

int Info(const tool::TArgs& args) {
  if (int status = WrongSwitch("info", args, {})) return status;
  if (args.size() != 1) return tool::UsageError(kTool, "info", "one FILE expected");
  auto holder = New<TXImageObject>();
  std::string problem;
  if (!LoadHolder(args[0], *holder, problem)) return Fail(problem);
  std::printf("class: %s\nwidth: %d\nheight: %d\n", holder->DataClass.c_str(), holder->Width,
              holder->Height);
  // A width or height of 0 in an icon entry means 256; an entry that does not decode is still
  // listed and does not change the exit status.
  if (holder->DataClass == kIconClass) {
    std::vector<TXIconEntry> entries;
    const std::string bytes = holder->Bytes();
    ReadIconDirectory(bytes, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TXIconEntry& e = entries[i];
      QImage image;
      const bool ok = DecodeIconEntry(bytes, e, image);
      std::printf("entry %zu: %dx%d, %d bits, %d colours, %u bytes at %u%s\n", i,
                  e.Width ? e.Width : 256, e.Height ? e.Height : 256, e.BitCount, e.ColorCount,
                  e.ByteSize, e.Offset, ok ? "" : " (does not decode)");
    }
  }
  return 0;
}

// The order of checks is kernel option, stray switches, argument count, then sizes, so every
// command-line problem is reported before any file is read.
int Resample(const tool::TArgs& given) {
  tool::TArgs args = given;
  std::string problem;
  auto kernel = TakeKernel(args, problem);
  if (!kernel) return tool::UsageError(kTool, "resample", problem);
  if (int status = WrongSwitch("resample", args, {"--size"})) return status;
  if (args.size() != 4) return tool::UsageError(kTool, "resample", "IN OUT.png WIDTH HEIGHT expected");
  int32_t w = 0, h = 0;
  // The product is taken in int64_t, so two large sides cannot overflow before the pixel limit is
  // compared.
  if (!ParseInt(args[2], 1, kMaxImageSide, w) || !ParseInt(args[3], 1, kMaxImageSide, h) ||
      int64_t{w} * h > kMaxImagePixels)
    return tool::UsageError(kTool, "resample",
                            "WIDTH and HEIGHT must be whole numbers from 1 to " +
                                std::to_string(kMaxImageSide) + " (at most " +
                                std::to_string(kMaxImagePixels) + " pixels)");
  auto holder = New<TXImageObject>();
  if (!LoadHolder(args[0], *holder, problem)) return Fail(problem);
  TXGraphic graphic;
  if (!ImageObjectToGraphic(holder.get(), graphic)) return Fail(args[0] + ": does not decode");
  QImage target;
  if (!xFilters::ResamplePng(graphic.Image, target, w, h, kernel.get()))
    return Fail("the picture could not be resampled");
  QFile out(QString::fromStdString(args[1]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return Fail(args[1] + ": cannot be created: " + out.errorString().toStdString());
  if (!target.save(&out, "png") || !out.flush())
    return Fail(args[1] + ": cannot be written: " + out.errorString().toStdString());
  return 0;
}

int Weights(const tool::TArgs& given) {
  tool::TArgs args = given;
  std::string problem;
  auto kernel = TakeKernel(args, problem);
  if (!kernel) return tool::UsageError(kTool, "weights", problem);
  if (int status = WrongSwitch("weights", args, {"--size"})) return status;
  if (args.size() != 2) return tool::UsageError(kTool, "weights", "N M expected");
  int32_t n = 0, m = 0;
  if (!ParseInt(args[0], 0, kMaxImageSide, n) || !ParseInt(args[1], 0, kMaxImageSide, m))
    return tool::UsageError(kTool, "weights",
                            "N and M must be whole numbers from 0 to " + std::to_string(kMaxImageSide));
  auto map = New<TXPixWeightMap>();
  // Weights may be asked for 0 destination or source pixels, so the map can have no lines at all.
  BuildWeightMap(*map, n, m, false, *kernel);
  std::string out;
  char buffer[64];
  // One line per destination pixel i; DataLines is indexed by tap first and pixel second, so a
  // line might read "3 4:0.25 5:0.5 6:0.25".
  for (int32_t i = 0; i < map->Size.X; ++i) {
    const int32_t count = map->Counts[static_cast<size_t>(i)];
    out += std::to_string(count);
    for (int32_t k = 0; k < count; ++k) {
      const TXPixWeight& t = map->DataLines[static_cast<size_t>(k)][static_cast<size_t>(i)];
      // Nine significant digits are enough to bring a float weight back exactly.
      std::snprintf(buffer, sizeof buffer, " %d:%.9g", t.Index, static_cast<double>(t.Weight));
      out += buffer;
    }
    out += '\n';
  }
  // The whole output is built in memory and written once.
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tool::RunSubcommand(kTool, argc, argv);
}
