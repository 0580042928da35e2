// The ximage tool run as a program: info, resample, weights, exit statuses, and the independent
// reference check (tests/imaging/reference_resample.py) of its weight maps and pictures.
#include <gtest/gtest.h>

#include <QImage>

#include "fixtures.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

using namespace itest;
using testsupport::RunProgram;

// The first entry's data starts at 38: a 6-byte header plus two 16-byte directory entries. The
// 32×32 entry is 40 + 32·32·4 + 32·4 = 4264 bytes: header, pixels and a mask of 4-byte rows. The
// reported size is 32×32 while the first entry is 16×16.
TEST(XImageTest, InfoPrintsClassSizeAndIconEntries) {
  testsupport::TempDir dir;
  const std::string icon = (dir.Path() / "app.ico").string();
  const std::string png = Encoded(kPngClass, Solid(16, 16, 0xff00ff00u));
  testsupport::WriteFileBytes(icon, IconFile({{16, 16, 0, 32, png}, {32, 32, 0, 32, DibEntry(32, 32, 0xff0000ffu)}}));
  auto r = RunProgram({XIMAGE_PATH, "info", icon});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "class: TIcon\nwidth: 32\nheight: 32\n"
                   "entry 0: 16x16, 32 bits, 0 colours, " + std::to_string(png.size()) + " bytes at 38\n"
                   "entry 1: 32x32, 32 bits, 0 colours, 4264 bytes at " + std::to_string(38 + png.size()) + "\n");
  const std::string noExtension = (dir.Path() / "picture").string();
  testsupport::WriteFileBytes(noExtension, Encoded(kPngClass, Solid(7, 3, 0x80102030u)));
  // The file has no extension, so the class is recognised from its contents.
  r = RunProgram({XIMAGE_PATH, "info", noExtension});
  EXPECT_EQ(r.out, "class: TPngImage\nwidth: 7\nheight: 3\n");
}

TEST(XImageTest, ResampleWritesA32BitPngOfTheAskedSize) {
  testsupport::TempDir dir;
  const std::string in = (dir.Path() / "in.png").string(), out = (dir.Path() / "out.png").string();
  testsupport::WriteFileBytes(in, Encoded(kPngClass, Solid(64, 64, qRgba(10, 20, 30, 128))));
  // --size 2 sets the kernel radius for this run.
  auto r = RunProgram({XIMAGE_PATH, "resample", in, out, "48", "20", "--size", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  QImage result(QString::fromStdString(out));
  ASSERT_EQ(result.size(), QSize(48, 20));
  EXPECT_TRUE(result.hasAlphaChannel());
  // A uniform source, with weights summing to 1, keeps the colour and its alpha exact.
  EXPECT_EQ(result.pixel(20, 10), qRgba(10, 20, 30, 128));
}

// Status 1 means a picture could not be read or written. Status 2 means a malformed command line:
// missing or non-numeric arguments, a zero or oversized size, a flag without a value, or an
// unknown command.
TEST(XImageTest, ExitStatusOneForPicturesTwoForCommandLines) {
  testsupport::TempDir dir;
  const std::string png = (dir.Path() / "ok.png").string(), bad = (dir.Path() / "bad.png").string();
  testsupport::WriteFileBytes(png, Encoded(kPngClass, Solid(8, 8, 0xff000000u)));
  testsupport::WriteFileBytes(bad, "\x89PNG but not really");
  const std::string out = (dir.Path() / "o.png").string();
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"info", bad}, 1},
      {{"info", (dir.Path() / "missing.png").string()}, 1},
      {{"resample", bad, out, "4", "4"}, 1},
      {{"resample", png, (dir.Path() / "no/such/dir/o.png").string(), "4", "4"}, 1},
      {{"info"}, 2},
      {{"resample", png, out, "0", "4"}, 2},
      {{"resample", png, out, "4", "x"}, 2},
      {{"resample", png, out, "9000", "9000"}, 2},
      {{"resample", png, out, "4", "4", "--size"}, 2},
      {{"weights", "4"}, 2},
      {{"weights", "4", "-1"}, 2},
      {{"weights", "4", "8", "--size", "big"}, 2},
      {{"frobnicate"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {XIMAGE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, c.status) << testing::PrintToString(c.args) << "\n" << r.err;
    // Every failure must explain itself on standard error.
    EXPECT_FALSE(r.err.empty()) << testing::PrintToString(c.args);
  }
}

TEST(XImageTest, WeightsPrintOneLinePerDestinationPixel) {
  // Reducing 3 to 2 gives s = 1/2 and radius 6. Pixel 0 centres on source 0, and the kernel is
  // zero at ±6, so its taps are -5..5. That is 11, the line's first field.
  auto r = RunProgram({XIMAGE_PATH, "weights", "2", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Reducing 3 to 2: scale 1/2, radius 6; the centres are the ends of the line.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_EQ(r.out.substr(0, r.out.find(' ')), "11");
  // A destination count below 2 leaves the map empty, so nothing is printed.
  EXPECT_EQ(RunProgram({XIMAGE_PATH, "weights", "1", "3"}).out, "");
}

TEST(XImageTest, AnIndependentImplementationReproducesWeightsAndPictures) {
  testsupport::TempDir dir;
  // python3 is found through env on the PATH. The script receives the tool and a scratch folder.
  auto r = RunProgram({"/usr/bin/env", "python3", REFERENCE_SCRIPT, XIMAGE_PATH, dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("reference check: passed"), std::string::npos) << r.out;
}

}  // namespace
