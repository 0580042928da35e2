/*
 * Builds a small non-modal window with a bold heading, a step line and a percent bar, laid out at
 * fixed scaled positions and centred on the primary screen's available area. SetHeading and
 * SetStep only change the controls' text and value. ProcessPaints runs pending events except user
 * input, so a caller working on the main thread can get the changes painted.
 */
#include "ui/controls/progressform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

#include "framework/component.h"
#include "ui/controls/labels.h"
#include "ui/controls/scaling.h"

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 112;
constexpr int kMargin = 16;

}  // namespace

TXProgressForm::TXProgressForm(QWidget* parent) : TXWinForm(parent) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::NonModal);
  setWindowTitle(QString::fromStdString(Application()->Title));
  heading_ = new TXLabel(this);
  heading_->setObjectName("HeadingLabel");
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  heading_->SetAutoSize(false);
  heading_->SetEllipsis(xepEndEllipsis);
  heading_->SetAccessibleRole(QAccessible::Heading);
  step_ = new TXLabel(this);
  step_->setObjectName("StepLabel");
  step_->SetAutoSize(false);
  step_->SetEllipsis(xepPathEllipsis);
  step_->SetAccessibleRole(QAccessible::StatusBar);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("ProgressBar");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  // The removal goes on whatever the title bar says.
  OnCloseCommand = [](TXWinForm*, bool& Handled) { Handled = true; };
  // Sizes the form before centring it, because width() and height() below must already be the
  // scaled fixed size.
  LayoutForm();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

TXProgressForm::~TXProgressForm() = default;

void TXProgressForm::LayoutForm() {
  setFixedSize(Scaled(kWidth), Scaled(kHeight));
  // Scaled once from 408 so the three rows share one width; at 144 dpi that is 612 pixels.
  const int inner = Scaled(kWidth - 2 * kMargin);
  heading_->setGeometry(Scaled(kMargin), Scaled(kMargin), inner, Scaled(20));
  step_->setGeometry(Scaled(kMargin), Scaled(42), inner, Scaled(20));
  bar_->setGeometry(Scaled(kMargin), Scaled(70), inner, Scaled(20));
}


void TXProgressForm::SetHeading(const std::string& Text) {
  heading_->SetCaption(Text);
  // The bar is named by what it measures: the removal the heading names.
  bar_->setAccessibleName(QString::fromStdString(Text));
}

void TXProgressForm::SetStep(const std::string& Text, int Percent) {
  step_->SetCaption(Text);  // a path too long for the line loses its middle
  // Out-of-range percents are clamped, not rejected: -5 shows 0 and 150 shows 100.
  bar_->setValue(Percent < 0 ? 0 : Percent > 100 ? 100 : Percent);
}

void TXProgressForm::ProcessPaints() {
  // Clicks and keys are not handled during this call, so the work cannot be re-entered from the
  // window while it paints.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
