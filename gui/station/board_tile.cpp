#include "gui/station/board_tile.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "gui/app/qt_text.h"
#include "gui/app/short_names.h"

namespace qel {
namespace {

// Background and text of each outcome: light fields with dark text, told
// apart by the word and the icon as well.
struct Look {
  const char* word;
  const char* background;
  const char* border;
  QStyle::StandardPixmap icon;
};

Look LookOf(line::Outcome outcome) {
  switch (outcome) {
    case line::Outcome::Running:
      return {"RUNNING", "#e3f0fb", "#4a86c5", QStyle::SP_BrowserReload};
    case line::Outcome::Done:
      return {"DONE", "#c9efc9", "#2e7d32", QStyle::SP_DialogApplyButton};
    case line::Outcome::Failed:
      return {"FAILED", "#f9c6c6", "#b71c1c", QStyle::SP_MessageBoxCritical};
    case line::Outcome::Cancelled:
      break;
  }
  return {"CANCELLED", "#e4e4e4", "#6d6d6d", QStyle::SP_DialogCancelButton};
}

QFont Scaled(const QFont& base, double factor, bool bold) {
  QFont font = base;
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else {
    font.setPixelSize(static_cast<int>(font.pixelSize() * factor));
  }
  font.setBold(bold);
  return font;
}

}  // namespace

BoardTile::BoardTile(const QString& device, const QString& detail, QWidget* parent)
    : QFrame(parent), device_(device) {
  setObjectName(QStringLiteral("boardTile"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setMinimumWidth(340);
  // As tall as its wrapped lines need at the width it gets (a fixed height
  // would be that of a wider tile, and a long name would be cut off).
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  const QFont base = QApplication::font();
  // A name with control characters (a typed device, a USB serial) shows
  // them escaped, and a long one shortened; it is broken into lines that
  // fit the tile as it is laid out (DeviceLines).
  shownName_ = detail.isEmpty() ? ShownName(device)
                                : ShownName(device) + QStringLiteral("  (") + ShownName(detail) +
                                      QStringLiteral(")");
  deviceLabel_ = new QLabel(shownName_, this);
  deviceLabel_->setObjectName(QStringLiteral("device"));
  deviceLabel_->setFont(Scaled(base, 1.5, true));
  deviceLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Its width is what the tile gives it, never what the unbroken name asks.
  deviceLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  deviceLabel_->installEventFilter(this);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("icon"));
  word_ = new QLabel(this);
  word_->setObjectName(QStringLiteral("outcome"));
  word_->setFont(Scaled(base, 2.0, true));
  step_ = new QLabel(this);
  step_->setObjectName(QStringLiteral("step"));
  step_->setFont(Scaled(base, 1.3, false));
  step_->setWordWrap(true);  // a step names the device
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  bar_->setMinimumHeight(QFontMetrics(Scaled(base, 1.3, false)).height());
  seconds_ = new QLabel(this);
  seconds_->setObjectName(QStringLiteral("seconds"));
  seconds_->setFont(Scaled(base, 1.5, true));
  seconds_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A fixed size: the count changing every second lays nothing out again.
  const QFontMetrics secondsMetrics(seconds_->font());
  seconds_->setFixedSize(secondsMetrics.horizontalAdvance(QStringLiteral("00000.0 s")) + 4,
                         secondsMetrics.height() + 2);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setFont(Scaled(base, 1.2, false));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelBoard"));
  cancel_->setToolTip(QStringLiteral("Cancel this board"));
  again_ = new QPushButton(QStringLiteral("Run &again"), this);
  again_->setObjectName(QStringLiteral("runAgain"));
  again_->setToolTip(QStringLiteral("Run the operation on this board once more"));
  connect(cancel_, &QPushButton::clicked, this, &BoardTile::CancelClicked);
  connect(again_, &QPushButton::clicked, this, &BoardTile::RunAgainClicked);

  // The device on a line of its own, so that a long name is not cut.
  auto* outcome = new QHBoxLayout;
  outcome->addWidget(icon_);
  outcome->addWidget(word_, 1);
  outcome->addWidget(seconds_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(again_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(deviceLabel_);
  layout->addLayout(outcome);
  layout->addWidget(step_);
  layout->addWidget(bar_);
  layout->addWidget(message_);
  layout->addLayout(buttons);

  ShowOutcome(line::Outcome::Running);
  step_->setText(QStringLiteral("Starting"));
  ShowSeconds(0);
}

bool BoardTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == deviceLabel_ && event->type() == QEvent::Resize) DeviceLines();
  return QFrame::eventFilter(watched, event);
}

void BoardTile::DeviceLines() {
  SetText(deviceLabel_, BreakToWidth(shownName_, deviceLabel_->fontMetrics(),
                                     deviceLabel_->contentsRect().width()));
}

void BoardTile::SetText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

void BoardTile::Show(const line::BoardState& state) {
  lastShow_ = std::chrono::steady_clock::now();
  if (state.outcome == line::Outcome::Running && outcome_ == line::Outcome::Running &&
      state.started != std::chrono::system_clock::time_point{}) {
    started_ = state.started;
  }
  if (state.outcome == line::Outcome::Running && outcome_ != line::Outcome::Running) {
    // The board runs again: a fresh start.
    reason_.clear();
    started_ = state.started;
  }
  ShowOutcome(state.outcome);
  SetText(step_, ShortenLongNames(EscapeControls(ToQString(state.step))));
  // A done board shows a full bar; one without a download an empty one.
  const int percent = state.outcome == line::Outcome::Done ? 100
                      : state.percent < 0                  ? -1
                                                           : std::min(state.percent, 100);
  if (percent != shownPercent_) {
    shownPercent_ = percent;
    bar_->setValue(std::max(percent, 0));
    bar_->setFormat(percent < 0 ? QString() : QStringLiteral("%p%"));
  }
  ShowSeconds(state.seconds);
  QString message;
  if (state.outcome == line::Outcome::Running) {
    if (state.questions > 0) {
      message = QStringLiteral("Asked: ") + ToQString(state.question);
    }
  } else if (!reason_.isEmpty()) {
    message = reason_;
  } else {
    message = ToQString(state.message);
  }
  SetText(message_, ShortenLongNames(EscapeControls(message, true)));
}

void BoardTile::Tick() {
  if (outcome_ != line::Outcome::Running || started_ == std::chrono::system_clock::time_point{} ||
      std::chrono::steady_clock::now() - lastShow_ < std::chrono::seconds(1)) {
    return;
  }
  ShowSeconds(std::chrono::duration<double>(std::chrono::system_clock::now() - started_).count());
}

void BoardTile::ShowSeconds(double seconds) {
  // Whole seconds while running, tenths once ended.
  const bool running = outcome_ == line::Outcome::Running;
  const int tenths =
      running ? static_cast<int>(seconds) * 10 : static_cast<int>(std::lround(seconds * 10));
  if (tenths == shownTenths_) return;
  shownTenths_ = tenths;
  seconds_->setText(running ? QStringLiteral("%1 s").arg(tenths / 10)
                            : QStringLiteral("%1 s").arg(tenths / 10.0, 0, 'f', 1));
}

void BoardTile::ShowOutcome(line::Outcome outcome) {
  if (shownOutcome_ && outcome == outcome_) return;
  outcome_ = outcome;
  shownOutcome_ = true;
  const Look look = LookOf(outcome);
  word_->setText(QString::fromLatin1(look.word));
  const int size = word_->fontMetrics().height();
  icon_->setPixmap(style()->standardIcon(look.icon).pixmap(size, size));
  setStyleSheet(QStringLiteral("QFrame#boardTile { background: %1; border: 3px solid %2; "
                               "border-radius: 6px; } QLabel { color: #111111; }")
                    .arg(QLatin1String(look.background), QLatin1String(look.border)));
  const bool running = outcome == line::Outcome::Running;
  cancel_->setEnabled(running);
  again_->setEnabled(!running && runAgainAllowed_);
}

void BoardTile::AllowRunAgain(bool allowed) {
  runAgainAllowed_ = allowed;
  again_->setEnabled(!Running() && allowed);
}

QString BoardTile::Summary() const {
  return device_ + QStringLiteral(": ") + word_->text() + QStringLiteral(" - ") + step_->text() +
         QStringLiteral(" - ") + message_->text();
}

}  // namespace qel
