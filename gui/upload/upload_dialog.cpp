#include "gui/upload/upload_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/app/board_limits.h"
#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/upload/browse_edit.h"

namespace qel {
namespace {

QString Id(int id) {
  return QStringLiteral("id%1").arg(id);
}

// Window numbers are 16-bit: the range fields take 0 to this.
constexpr int kMaxWindow = static_cast<int>(kMaxWindowNumber);

// A range field's number, which may lie outside 0 to kMaxWindow; none when
// the field holds no whole number. Digits too many for any number are one
// far out of range.
std::optional<qlonglong> Number(const QLineEdit* edit) {
  const QString text = edit->text().trimmed();
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (ok) return value;
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  if (digits) return std::numeric_limits<qlonglong>::max();
  return std::nullopt;
}

bool InWindowRange(const std::optional<qlonglong>& number) {
  return number && *number >= 0 && *number <= kMaxWindow;
}

}  // namespace

CUploadDialog::CUploadDialog(CQELCOMM& comm, Profile& profile, QWidget* parent)
    : QDialog(parent), comm_(comm), profile_(profile) {
  setObjectName(Id(kResourceId));
  setWindowTitle(QStringLiteral("Upload"));
  CreateControls();

  options_ = UploadOptions::Read(profile_);
  previewBox_->setChecked(options_.preview);
  save_->setChecked(options_.saveToFile);
  file_->setText(ToQString(options_.fileName));
  file_->setEnabled(options_.saveToFile);
  bridge_ = std::make_unique<UploadBridge>(*this, *progress_, static_cast<UploadWindow&>(*this));
  transfer_ = std::make_unique<UploadTransfer>(comm_, *bridge_, picture_.Buffer());
  transfer_->SetPaletteScaling(options_.palette);
  transfer_->SetInvert(options_.invertBW);
  range_ = std::make_unique<UploadRange>(comm_, *bridge_, *transfer_);
  ShowFields();
}

bool CUploadDialog::ReadBoard() {
  haveInfo_ = range_->FirstLook(options_.viewCursor, &info_);
  ShowFields();
  return haveInfo_;
}

CUploadDialog::~CUploadDialog() {
  // The worker goes first: it writes the picture and reads the line.
  transfer_->StopTransfer();
  bridge_->ReleaseWorker();
  transfer_.reset();
  // A range field without a number keeps the value last taken in; the other
  // settings are taken as they stand. No box is shown while the dialog goes.
  TakeFields(false);
  options_.preview = previewBox_->isChecked();
  options_.saveToFile = save_->isChecked();
  options_.fileName = ToStdString(file_->text());
  options_.WriteDialogSettings(profile_);
  picture_.Buffer().Free();
  while (comm_.ReadBytes(1, false)) {
  }
}

void CUploadDialog::CreateControls() {
  // Layouts place everything, so the dialog grows with its font and its
  // texts. Every widget has its group box or the dialog as its one owner.
  const QFontMetrics fm(font());
  auto label = [](const char* text, QWidget* parent) {
    return new QLabel(QString::fromLatin1(text), parent);
  };
  auto field = [&](int id, QWidget* parent, bool readOnly) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(Id(id));
    e->setReadOnly(readOnly);
    // Room for a window number or a size of five digits.
    e->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("000000")) + 2 * fm.averageCharWidth());
    return e;
  };

  auto* state = new QGroupBox(QStringLiteral("Current State"), this);
  auto* stateGrid = new QGridLayout(state);
  window_ = field(kWindowId, state, true);
  format_ = field(kFormatId, state, true);
  width_ = field(kWidthId, state, true);
  height_ = field(kHeightId, state, true);
  stateGrid->addWidget(label("Window", state), 0, 0);
  stateGrid->addWidget(window_, 0, 1);
  stateGrid->addWidget(label("Options", state), 0, 2);
  stateGrid->addWidget(format_, 0, 3);
  stateGrid->addWidget(label("Size", state), 1, 0);
  stateGrid->addWidget(width_, 1, 1);
  stateGrid->addWidget(label("X", state), 1, 2, Qt::AlignCenter);
  stateGrid->addWidget(height_, 1, 3);

  auto* download = new QGroupBox(QStringLiteral("Download Options"), this);
  auto* downloadGrid = new QGridLayout(download);
  auto* digits =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  first_ = field(kFirstId, download, false);
  last_ = field(kLastId, download, false);
  for (QLineEdit* e : {first_, last_}) {
    e->setValidator(digits);
    e->installEventFilter(this);
  }
  save_ = new QCheckBox(QStringLiteral("Save to File"), download);
  save_->setObjectName(Id(kSaveId));
  file_ = new CBrowseEdit(download);
  file_->setObjectName(Id(kFileId));
  file_->SetMode(CBrowseButton::kImageFile);
  file_->SetFilter(QString::fromLatin1(kFilter));
  file_->Attach();
  downloadGrid->addWidget(label("Window", download), 0, 0);
  downloadGrid->addWidget(first_, 0, 1);
  downloadGrid->addWidget(label("to", download), 0, 2, Qt::AlignCenter);
  downloadGrid->addWidget(last_, 0, 3);
  downloadGrid->addWidget(save_, 1, 0, 1, 4);
  // The browse button sits in the room kept free right of the edit.
  auto* fileRow = new QHBoxLayout;
  fileRow->setSpacing(0);
  fileRow->addWidget(file_);
  fileRow->addSpacing(CBrowseButton::kEditShrink);
  downloadGrid->addLayout(fileRow, 2, 0, 1, 4);

  pane_ = new QWidget(this);
  pane_->setObjectName(Id(kPaneId));
  // The pane is painted by the dialog (paintEvent); the widget only holds
  // its place, about a quarter of a 320 x 240 window at the standard font.
  pane_->setMinimumSize(fm.averageCharWidth() * 30, fm.height() * 11);
  previewBox_ = new QCheckBox(QStringLiteral("Pre&view"), this);
  previewBox_->setObjectName(Id(kPreviewId));
  start_ = new QPushButton(QStringLiteral("Start"), this);
  start_->setObjectName(Id(kStartId));
  start_->setDefault(true);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setObjectName(Id(kCloseId));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(Id(kProgressId));
  progress_->setTextVisible(false);

  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(state);
  leftColumn->addWidget(download);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(close_);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addWidget(pane_, 1);
  rightColumn->addWidget(previewBox_);
  rightColumn->addStretch();
  rightColumn->addLayout(buttons);
  auto* columns = new QHBoxLayout;
  columns->addLayout(leftColumn);
  columns->addLayout(rightColumn, 1);
  auto* whole = new QVBoxLayout(this);
  whole->addLayout(columns);
  whole->addWidget(progress_);
  // Not resizable, as large as its contents need.
  whole->setSizeConstraint(QLayout::SetFixedSize);

  connect(start_, &QPushButton::clicked, this, &CUploadDialog::OnStart);
  connect(close_, &QPushButton::clicked, this, &CUploadDialog::reject);
  connect(previewBox_, &QCheckBox::clicked, this, [this] { update(PreviewRect()); });
  connect(save_, &QCheckBox::clicked, this, [this](bool on) { file_->setEnabled(on); });
}

QRect CUploadDialog::PreviewRect() const {
  // Inside the pane's 3-D frame, in dialog coordinates.
  return pane_->geometry().adjusted(1, 1, -1, -1);
}

bool CUploadDialog::TakeFields(bool tell) {
  const std::optional<qlonglong> first = Number(first_);
  const std::optional<qlonglong> last = Number(last_);
  if (!InWindowRange(first) || !InWindowRange(last)) {
    if (!tell || telling_) return false;
    QLineEdit* bad = InWindowRange(first) ? last_ : first_;
    const bool number = bad == first_ ? first.has_value() : last.has_value();
    // The box and the focus put back into the field move the focus: those
    // moves end no edit and tell nothing more.
    telling_ = true;
    Prompter::Current().Ask(
        this,
        number ? QStringLiteral("Please enter an integer between 0 and %1.").arg(kMaxWindow)
               : QStringLiteral("Please enter an integer."),
        Buttons::Ok, Icon::Exclamation);
    bad->setFocus();
    telling_ = false;
    return false;
  }
  options_.startWindow = static_cast<int>(*first);
  options_.endWindow = static_cast<int>(*last);
  return true;
}

void CUploadDialog::ShowFields() {
  first_->setText(QString::number(options_.startWindow));
  last_->setText(QString::number(options_.endWindow));
  if (!haveInfo_) return;  // the board's fields stay empty
  window_->setText(QString::number(info_.window));
  width_->setText(QString::number(info_.width));
  height_->setText(QString::number(info_.height));
  format_->setText(QString::number(info_.format));
}

void CUploadDialog::RangeLeft(bool firstField) {
  if (!TakeFields()) return;
  if (options_.endWindow < options_.startWindow) {
    if (firstField) {
      options_.endWindow = options_.startWindow;
    } else {
      options_.startWindow = options_.endWindow;
    }
  }
  ShowFields();
}

bool CUploadDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && (watched == first_ || watched == last_) && isVisible() &&
      !closing_ && !telling_) {
    // Only a move inside the dialog ends an edit: another window taking the
    // focus, a menu, or the way out (Close, Escape) checks nothing, and Start
    // checks the range itself when it is clicked.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const QWidget* next = QApplication::focusWidget();
    const bool leaving = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                         next == close_ || next == start_;
    if (!leaving) RangeLeft(watched == first_);
  }
  return QDialog::eventFilter(watched, event);
}

void CUploadDialog::OnStart() {
  if (inRange_) {
    // Cancel: the window in progress stops and no further one starts.
    range_->Stop();
    transfer_->StopTransfer();
    return;
  }
  if (!TakeFields()) return;
  UploadRange::Request request;
  request.first = options_.startWindow;
  request.last = options_.endWindow;
  request.save = save_->isChecked();
  request.fileName = ToStdString(file_->text());
  request.cmdOutput = options_.cmdOutput;
  request.viewCursor = options_.viewCursor;
  inRange_ = true;
  outcome_ = range_->Run(request);
  inRange_ = false;
}

void CUploadDialog::reject() {
  closing_ = true;
  if (inRange_) range_->Stop();
  transfer_->StopTransfer();
  QDialog::reject();
}

// ---- what the transfer shows ----

void CUploadDialog::ShowWindowInfo(const WindowInfo& info) {
  info_ = info;
  haveInfo_ = true;
  ShowFields();
}

void CUploadDialog::ShowTransferring(bool transferring) {
  start_->setText(transferring ? QStringLiteral("Cancel") : QStringLiteral("Start"));
  for (QWidget* w : {static_cast<QWidget*>(first_), static_cast<QWidget*>(last_),
                     static_cast<QWidget*>(save_), static_cast<QWidget*>(close_)}) {
    w->setEnabled(!transferring);
  }
  file_->setEnabled(!transferring && save_->isChecked());
}

void CUploadDialog::RepaintPreview() {
  update(PreviewRect());
}

// ---- painting ----

void CUploadDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // A control that repaints leaves the pane alone.
  if (!transfer_ || !event->region().intersects(PreviewRect())) return;
  QPainter painter(this);
  const QPalette& pal = palette();
  const QRect r = PreviewRect();
  // The 3-D frame: shadow at the top and left, highlight at the bottom and right.
  painter.setPen(pal.color(QPalette::Dark));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(pal.color(QPalette::Light));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
  if (!previewBox_->isChecked()) return;
  const QRect box = r.adjusted(1, 1, -1, -1);
  painter.setClipRect(box);
  std::lock_guard<std::mutex> lock(transfer_->PictureMutex());
  picture_.Draw(painter, box.x(), box.y(), box.width(), box.height(), transfer_->FirstStableRow());
}

}  // namespace qel
