#include "gui/flash/busy_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app/short_names.h"

namespace qel {

CBusyWindow::CBusyWindow(QWidget* parent, std::function<void()> stopService)
    : ServiceWindow(parent, std::move(stopService)) {
  setWindowTitle(QStringLiteral("QELTermi"));
  text_ = new QLabel(QStringLiteral("Transmitting File..."), this);
  text_->setObjectName(QStringLiteral("id%1").arg(kTextId));
  text_->setMinimumWidth(200);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(MakeCancelButton());
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addLayout(buttons);
  show();
}

void CBusyWindow::SetText(const QString& text) {
  // It may name a file or a script: control characters escaped, a long name
  // shortened, so the window stays on the screen.
  text_->setText(ShortenLongNames(EscapeControls(text, true)));
}

QString CBusyWindow::Text() const {
  return text_->text();
}

void CBusyWindow::Cancelled() {
  RunStopService();
}

}  // namespace qel
