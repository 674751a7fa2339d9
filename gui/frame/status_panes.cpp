/*
 * Builds the six status-bar panes as labels and keeps their texts and widths. The message pane
 * stretches with the bar; each other pane is a permanent widget fixed to the width of its text, or
 * of a sizing text, plus a margin, and that width is measured again on each Set. The Show methods
 * format their values and all go through Set. The lock-key state comes from a key event when one
 * is given, else from the query function.
 */
#include "gui/frame/status_panes.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>

#include "core/app/strings.h"
#include "gui/app/qt_text.h"

namespace qel {
namespace {

// Added once to the measured text width; it is not added per side.
constexpr int kPaneMargin = 12;    // pixels around a pane's text
constexpr int kWidestDevice = 32;  // average characters of a device name shown whole

}  // namespace

StatusPanes::StatusPanes(QStatusBar& bar, LockKeyQuery query) : query_(std::move(query)) {
  // The order follows the Index enum, so kInitial[i] is pane i's first text.
  static constexpr const char* kInitial[kCount] = {"Ready", "PORT", "SETTINGS",
                                                   "KEY",   "CAP",  "NUM"};
  for (int i = 0; i < kCount; ++i) {
    auto* label = new QLabel(QString::fromLatin1(kInitial[i]), &bar);
    label->setObjectName(QStringLiteral("pane%1").arg(i));
    panes_[static_cast<size_t>(i)] = label;
    // The message pane gets stretch 1 and no fixed width; the others go to the bar's right end.
    if (i == kMessage) {
      bar.addWidget(label, 1);
      continue;
    }
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar.addPermanentWidget(label);
    // Fixes each pane's width to its initial text.
    Set(i, label->text());
  }
  // Replaces the "CAP" and "NUM" placeholders with the state the query gives, or with empty panes.
  ShowLockKeys();
}

QLabel* StatusPanes::Pane(int index) const {
  // An index outside 0..kCount-1 gives null, and every caller checks for it.
  if (index < 0 || index >= kCount) return nullptr;
  return panes_[static_cast<size_t>(index)];
}

void StatusPanes::Set(int index, const QString& text, const QString& sizing) {
  QLabel* label = Pane(index);
  if (!label) return;
  if (label->text() != text) label->setText(text);
  if (index == kMessage) return;
  // For example, an empty key code is measured on "-----", so the pane keeps its room instead of
  // shrinking to the margin.
  const QString& measure = sizing.isEmpty() ? text : sizing;
  const int width = label->fontMetrics().horizontalAdvance(measure) + kPaneMargin;
  // The width is set only when it changes, which spares a relayout on every repeated Set.
  if (label->width() != width || label->minimumWidth() != width) label->setFixedWidth(width);
}

void StatusPanes::SetFromString(int index, int stringId, bool updateNow) {
  Set(index, ToQString(LoadString(stringId)));
  if (updateNow && Pane(index)) Pane(index)->repaint();
}

void StatusPanes::ShowPort(int comPort, const std::string& device) {
  // A device given for the run replaces the number: the pane names what the
  // next open uses.
  QLabel* label = Pane(kPort);
  if (!label) return;
  if (device.empty()) {
    if (!label->toolTip().isEmpty()) label->setToolTip({});
    Set(kPort, QStringLiteral("Com %1").arg(comPort));
    return;
  }
  const QString path = ToQString(device);
  const QFontMetrics metrics = label->fontMetrics();
  // The limit scales with the font: at 7 pixels per 'x' it is 224 pixels, and elidedText drops the
  // middle of a longer path.
  const int widest = metrics.horizontalAdvance(QLatin1Char('x')) * kWidestDevice;
  if (label->toolTip() != path) label->setToolTip(path);
  Set(kPort, metrics.elidedText(path, Qt::ElideMiddle, widest));
}

void StatusPanes::ShowSettings(const std::string& settings) {
  Set(kSettings, ToQString(settings));
}

void StatusPanes::ShowKeyCode(const std::string& keyCode) {
  const QString key = ToQString(keyCode);
  Set(kKeyCode, key, key.isEmpty() ? QStringLiteral("-----") : QString());
}

void StatusPanes::ShowLockKeys(const QKeyEvent* event) {
  std::optional<LockKeys> keys;
  if (event) keys = LockKeys::FromKeyEvent(*event);
  // A key event that gives no state falls back to the query; with no query either, the panes stay
  // empty.
  if (!keys && query_) keys = query_();
  ShowLockKeys(keys);
}

void StatusPanes::ShowLockKeys(const std::optional<LockKeys>& keys) {
  // Where the state is not known the panes stay empty rather than guess.
  const bool caps = keys && keys->caps;
  const bool num = keys && keys->num;
  // A fixed sizing text keeps each indicator's width the same whether the key is on or off.
  Set(kCaps, caps ? QStringLiteral("CAP") : QString(), QStringLiteral("CAP"));
  Set(kNum, num ? QStringLiteral("NUM") : QString(), QStringLiteral("NUM"));
}

}  // namespace qel
