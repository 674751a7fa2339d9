/*
 * Builds and drives the progress window. The constructor disables the owner's top-level window,
 * lays out the info label, the bar with its percentage label and the Cancel button, and shows
 * itself. SetPos and Step let waiting events through before moving the bar, so a Cancel press is
 * seen while the operation runs. Both end in Show, which clamps the position and rewrites the
 * percentage only when its text changes. Destroy and Cancelled share the destroyed_ flag, so the
 * owner is enabled again at most once, whichever comes first.
 */
#include "gui/flash/progress_window.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include "gui/app/qt_text.h"
#include "gui/app/short_names.h"

namespace qel {
namespace {

QWidget* TopLevel(QWidget* owner) {
  return owner ? owner->window() : nullptr;
}

// Narrows a 64-bit value to the int range QProgressBar takes by clamping, not wrapping: 3000000000
// becomes INT_MAX.
int ToInt(long long value) {
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

QString IdName(int id) {
  return QStringLiteral("id%1").arg(id);
}

}  // namespace

CProgressWindow::CProgressWindow(QWidget* owner, std::function<void()> stopService,
                                 int captionStringId)
    : ServiceWindow(TopLevel(owner), std::move(stopService)) {
  // Only a window that was enabled is disabled and remembered, so Destroy never enables a window
  // that something else had disabled.
  if (QWidget* top = TopLevel(owner); top && top->isEnabled()) {
    top->setEnabled(false);
    disabledOwner_ = top;
  }
  const std::string_view caption = LoadString(captionStringId);
  setWindowTitle(ToQString(caption));

  info_ = new QLabel(this);
  info_->setObjectName(IdName(kInfoId));
  info_->setMinimumWidth(260);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(IdName(kBarId));
  bar_->setTextVisible(false);
  // lower_ and upper_ still hold their defaults 0 and 100 here.
  bar_->setRange(ToInt(lower_), ToInt(upper_));
  bar_->setValue(ToInt(lower_));
  percent_ = new QLabel(QStringLiteral(" 0 %"), this);
  percent_->setObjectName(IdName(kPercentId));
  // Wide enough for the longest text, "100%", so the label does not grow as the percentage
  // changes.
  percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* barRow = new QHBoxLayout;
  barRow->addWidget(bar_, 1);
  barRow->addWidget(percent_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(MakeCancelButton());
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info_);
  layout->addLayout(barRow);
  layout->addLayout(buttons);
  show();
}

CProgressWindow::~CProgressWindow() {
  Destroy();
}

void CProgressWindow::SetInfo(const QString& text) {
  // The file's name: its control characters escaped, a long one shortened.
  info_->setText(ShortenLongNames(EscapeControls(text, true)));
}

QString CProgressWindow::InfoText() const {
  return info_->text();
}

QString CProgressWindow::PercentText() const {
  return percent_->text();
}

void CProgressWindow::SetRange(long lower, long upper) {
  lower_ = lower;
  upper_ = upper;
  // An upper bound below the lower one counts as equal to it for the bar and the clamp, so the bar
  // never gets an inverted range; lower_ and upper_ keep the values as given.
  bar_->setRange(ToInt(lower_), ToInt(std::max(lower_, upper_)));
  position_ = std::clamp(position_, lower_, std::max(lower_, upper_));
  bar_->setValue(ToInt(position_));
}

void CProgressWindow::SetStep(long step) {
  step_ = step;
}

void CProgressWindow::SetPos(long position) {
  PumpEvents();
  Show(position);
}

void CProgressWindow::Step() {
  PumpEvents();
  // Summed in long long, so position plus step cannot overflow; with 0..100, step 30 and position
  // 90, next is 120, above 100, so the bar starts again at 0.
  long long next = position_ + step_;
  if (next > upper_) next = lower_;
  Show(next);
}

void CProgressWindow::Show(long long position) {
  // The bar cannot stand outside its range; the text follows the bar.
  position_ = std::clamp(position, lower_, std::max(lower_, upper_));
  bar_->setValue(ToInt(position_));
  // An empty range has no percentage: the division below would be by zero or by a negative width.
  if (upper_ <= lower_) return;
  // With 0..200 at position 150 this gives 150 * 100 / 200 = 75; after the clamp the result lies
  // in 0..100.
  long long percent = (position_ - lower_) * 100 / (upper_ - lower_);
  if (percent != 100) percent %= 100;
  const QString text = QString::asprintf("%d%c", static_cast<int>(percent), '%');
  // An unchanged text is not written again, so PercentWrites counts only real changes.
  if (text == percent_->text()) return;
  percent_->setText(text);
  ++percentWrites_;
}

void CProgressWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // disabledOwner_ is a QPointer: if the owner was deleted meanwhile it reads null and nothing is
  // enabled.
  if (disabledOwner_) disabledOwner_->setEnabled(true);
  disabledOwner_.clear();
  hide();
}

void CProgressWindow::Cancelled() {
  // Once the window is destroyed, a later Escape or close box does nothing, so the stop-service
  // action runs before the close and not again afterwards.
  if (destroyed_) return;
  cancelled_ = true;
  RunStopService();
  Destroy();
}

void CProgressWindow::PumpEvents() {
  QCoreApplication::processEvents();
}

}  // namespace qel
