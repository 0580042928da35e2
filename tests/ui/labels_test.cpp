// Labels: bounds (auto size, vertical auto size, right alignment, the empty text, the effect
// label's growth), the shadow drawn twice, end, path and word ellipsis, cutting words in UTF-8,
// and the moved / size notifications of graphic controls.
#include "ui/controls/labels.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <QSet>

#include "platform/display.h"
#include "recorder.h"
#include "ui/controls/scaling.h"
#include "ui_env.h"

namespace {

// Returns the box the text takes in the font inside a rectangle width wide and 1 << 20 (1048576)
// pixels tall, so height never limits it. Tabs are expanded, and text wraps only when asked. With
// the default width a single line never wraps, so the expected label sizes below come from the
// same metrics the labels use.
QRect Measure(const QFont& font, const std::string& text, int width = 1 << 20, bool wrap = false) {
  int flags = Qt::TextExpandTabs | (wrap ? Qt::TextWordWrap : 0);
  return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), flags,
                                         QString::fromStdString(text));
}

// The cases show the rule. Text up to the last space or tab is kept and the separator is dropped,
// so "end " gives "end". A single word loses only its last character, counted as a whole UTF-8
// sequence and never a lone byte. One character or empty input gives the empty string.
TEST(CutLastWord, CutsBeforeTheLastSpaceOrTabElseOneWholeCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"one two three", "one two"}, {"tab\tseparated", "tab"}, {"end ", "end"},
      {"word", "wor"},              {"naïve", "naïv"},         {"Überschreiben", "Überschreibe"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5"},  // two CJK characters
      {"\xF0\x9F\x99\x82", ""},                      // one four-byte character
      {"é", ""},                    {"", ""},
  };
  // Streaming c.in names the failing input in the failure message.
  for (const Case& c : cases) EXPECT_EQ(CutLastWord(c.in), c.out) << c.in;
}

TEST(Labels, BoundsFollowTheMeasuredText) {
  QFont font = AppFonts().DefaultFont;
  struct Case {
    std::string Text;
    int Shadow;
    bool Right;
  } cases[] = {{"Tervik Calendar", 0, false}, {"Tervik Calendar", 1, false},
               {"Tervik Calendar", 3, true},  {"", 0, false},
               {"", 2, false},                {"Tabs\tand\ttext", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.Text + "\" shadow " + std::to_string(c.Shadow));
    TXEffectLabel label;
    label.setFont(font);
    // The geometry is set before the caption. The auto size then replaces 300x40, and the right
    // edge of the set geometry is 200 + 300 = 500, which the right-aligned case keeps.
    label.setGeometry(200, 10, 300, 40);
    if (c.Right) label.SetAlignment(Qt::AlignRight);
    label.SetShadowDistance(c.Shadow);
    label.SetCaption(c.Text);
    // An empty caption is expected to size like a single space, so the label keeps the height of
    // one line. For example, shadow 2 on empty text gives the width of a space + 2 and a line
    // height + 2.
    QRect text = Measure(font, c.Text.empty() ? " " : c.Text);
    // The shadow distance is added once to both width and height, so shadow 3 makes the label 3
    // pixels wider and 3 taller than the text.
    EXPECT_EQ(label.size(), QSize(text.width() + c.Shadow, text.height() + c.Shadow));
    // Right-aligned labels keep their right edge.
    EXPECT_EQ(label.x(), c.Right ? 500 - label.width() : 200);
  }
}

TEST(Labels, VerticalAutoSizeKeepsTheWidthAndTakesTheWrappedHeight) {
  QWidget page;
  page.resize(600, 200);
  page.show();
  TXLabel& label = *new TXLabel(&page);
  // The height of 5 is too small on purpose. With auto size off the width of 120 stays, and
  // vertical auto size must replace only the height with the wrapped height.
  label.setGeometry(10, 10, 120, 5);
  label.SetAutoSize(false);
  label.SetWordWrap(true);
  label.SetVerticalAutoSize(true);
  const std::string text = "A caption long enough to need three or four lines in this width";
  label.SetCaption(text);
  EXPECT_EQ(label.geometry(), QRect(10, 10, 120, Measure(label.font(), text, 120, true).height()));
  // Guards the case itself: the text must wrap to more than two lines at 120 pixels, or the height
  // check above would prove little.
  EXPECT_GT(label.height(), 2 * QFontMetrics(label.font()).height());
  label.show();
  // The resize comes after show(), and the label recomputes its height for the new width.
  label.resize(400, label.height());  // wider: fewer lines
  EXPECT_EQ(label.height(), Measure(label.font(), text, 400, true).height());
}

// Pixels of one colour in an image rendered without antialiasing.
QSet<QPoint> PixelsOf(const QImage& image, QRgb colour) {
  QSet<QPoint> out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == colour) out.insert(QPoint(x, y));
  return out;
}

TEST(Labels, TheShadowIsTheTextDrawnAgainOneDistanceDownAndRight) {
  QFont crisp = AppFonts().DefaultFont;
  crisp.setPointSize(14);
  // NoAntialias makes every text pixel exactly black or red, so the pixel sets below can be
  // compared exactly.
  crisp.setStyleStrategy(QFont::NoAntialias);
  const QRgb black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
  auto render = [&](int distance, bool enabled) {
    TXEffectLabel label;
    label.setFont(crisp);
    // An opaque white background leaves only white, black and red pixels in the image.
    label.SetTransparent(false);
    label.SetColor(Qt::white);
    label.SetFontColor(Qt::black);
    label.SetShadowColor(Qt::red);
    label.SetShadowDistance(distance);
    label.SetCaption("Shadow Wq");
    label.setEnabled(enabled);
    // RGB32 makes pixel() return opaque values that compare equal to qRgb(...).
    return uitest::Render(label).convertToFormat(QImage::Format_RGB32);
  };
  // The reference is the text at distance 0, and every shadow case is checked against these
  // pixels.
  QSet<QPoint> text = PixelsOf(render(0, true), black);
  // At least 50 black pixels prove the caption was actually drawn, so the empty-set checks below
  // mean something.
  ASSERT_GT(text.size(), 50);
  EXPECT_TRUE(PixelsOf(render(0, true), red).isEmpty());
  for (int d : {1, 2}) {
    QImage shot = render(d, true);
    EXPECT_EQ(PixelsOf(shot, black), text) << "the text moved";
    QSet<QPoint> shadow;
    for (const QPoint& p : text) shadow.insert(p + QPoint(d, d));
    // The expected red pixels are the text pixels moved by (d, d), minus those still covered by
    // black text, so the text is drawn over its shadow. For example, at d = 2 a black pixel at
    // (10, 5) gives red at (12, 7) unless (12, 7) is itself black.
    EXPECT_EQ(PixelsOf(shot, red), shadow - text) << "the shadow at distance " << d;
  }
  EXPECT_TRUE(PixelsOf(render(2, false), red).isEmpty()) << "a disabled label has no shadow";
}

TEST(Labels, EndAndPathEllipsisShortenOneLine) {
  TXLabel label;
  label.setGeometry(0, 0, 120, 20);
  // Auto size is off so the label keeps its 120 pixels and the text cannot fit. The check at the
  // end shows that an auto-sized label drops the ellipsis.
  label.SetAutoSize(false);
  QFontMetrics fm(label.font());
  const std::string text = "An end ellipsis cuts this text where it stops fitting";
  label.SetCaption(text);
  EXPECT_EQ(label.DisplayText().toStdString(), text) << "no ellipsis unless asked";

  label.SetEllipsis(xepEndEllipsis);
  QString shown = label.DisplayText();
  // Either the single ellipsis character or three dots is accepted.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)) || shown.endsWith("...")) << shown.toStdString();
  EXPECT_LE(fm.horizontalAdvance(shown), 120);
  // Stripping whichever ellipsis was used leaves the kept text, which must be a prefix of the
  // caption.
  QString kept = shown.left(shown.endsWith("...") ? shown.size() - 3 : shown.size() - 1);
  EXPECT_TRUE(QString::fromStdString(text).startsWith(kept));

  label.SetEllipsis(xepPathEllipsis);
  // A path ellipsis keeps the file name at the end and puts "..." in place of part of the folders.
  label.SetCaption("/home/user/Programs/Tervik/Calendar/data/calendar.dat");
  shown = label.DisplayText();
  EXPECT_TRUE(shown.endsWith("/calendar.dat")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
  EXPECT_LE(fm.horizontalAdvance(shown), 120);

  label.SetAutoSize(true);  // an auto-sized label shows everything
  EXPECT_EQ(label.DisplayText().toStdString(), label.Caption());
}

TEST(Labels, WordWrappedEllipsisEndsAfterTheLastWholeWordThatFits) {
  // End and word ellipsis must give the same result once the text is word-wrapped.
  for (TXEllipsis kind : {xepEndEllipsis, xepWordEllipsis}) {
    TXLabel label;
    QFontMetrics fm(label.font());
    // The height holds exactly two lines of the label's font.
    int width = 160, height = 2 * fm.height();
    label.setGeometry(0, 0, width, height);
    label.SetAutoSize(false);
    label.SetWordWrap(true);
    label.SetEllipsis(kind);
    const std::string text =
        "A word-wrapped label whose text is far too tall for two lines ends in dots";
    label.SetCaption(text);
    std::string shown = label.DisplayText().toStdString();
    ASSERT_GE(shown.size(), 3u);
    ASSERT_EQ(shown.substr(shown.size() - 3), "...");
    std::string kept = shown.substr(0, shown.size() - 3);
    ASSERT_EQ(text.compare(0, kept.size(), kept), 0);
    // The character after the kept text must be a space, so the cut falls between words.
    EXPECT_EQ(text[kept.size()], ' ') << "cut inside a word: " << shown;
    // The kept words must fit in two lines of a width reduced by the width of "...".
    int room = width - fm.horizontalAdvance("...");
    EXPECT_LE(Measure(label.font(), kept, room, true).height(), height);
    // One more word would not fit.
    size_t next = text.find(' ', kept.size() + 1);
    // find() starts past the space after the kept text, so this prefix is the kept text plus the
    // next word; with no further space, npos makes it the whole text. That longer text must need
    // more than two lines at the same reduced width, so no fitting word was dropped.
    EXPECT_GT(Measure(label.font(), text.substr(0, next), room, true).height(), height);
  }
}

TEST(Labels, GraphicControlsPublishMovesAndSizesThenCallTheirEvents) {
  QWidget page;
  page.resize(200, 200);
  page.show();  // hidden widgets hear their moves when shown
  TXLabel& label = *new TXLabel(&page);
  label.SetAutoSize(false);
  // The geometry is set before the recorder listens, so the starting placement is not recorded.
  label.setGeometry(0, 0, 10, 10);
  label.show();
  uitest::Recorder recorder;
  recorder.Listen(label.Observable());
  std::vector<std::string> events;
  // Every notification heard must name the label as its sender.
  recorder.Also = [&](IXNotification* n) { EXPECT_EQ(n->GetSender(), static_cast<TObject*>(&label)); };
  // Each handler records the last aspect heard at the moment it runs, so the string proves the
  // notification was published before the event was called.
  label.OnMoved = [&](TXGraphicControl*) { events.push_back("moved after " + recorder.Heard.back()); };
  label.OnSizeChanged = [&](TXGraphicControl*) { events.push_back("sized after " + recorder.Heard.back()); };
  label.move(5, 6);
  label.resize(30, 20);
  // Exactly two entries are expected, one for the move and one for the resize, in that order.
  EXPECT_EQ(events, (std::vector<std::string>{"moved after TXMovedAspect",
                                              "sized after TXSizeChangedAspect"}));
  recorder.Stop(label.Observable());
}

TEST(Labels, ScaleToScreenUsesTheHorizontalDpi) {
  // As in the scaling test, the third field is the horizontal dpi (144) and the fourth the
  // vertical (96), so only the horizontal value can produce the expected numbers.
  platform::SetDisplayProvider([] { return platform::TDisplayInfo{1280, 1024, 144, 96}; });
  TXLabel label;
  label.SetAutoSize(false);
  label.setGeometry(10, 20, 100, 15);
  label.ScaleToScreen();
  // All four values are scaled by 144 / 96: 10 -> 15, 20 -> 30, 100 -> 150, and 15 -> 22.5, which
  // is rounded up to 23.
  EXPECT_EQ(label.geometry(), QRect(15, 30, 150, 23));  // 22.5 -> 23
  // Restores 96 dpi so later tests do not see the scaled display.
  uitest::DisplayAt(96);
}

}  // namespace
