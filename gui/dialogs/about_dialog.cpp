/*
 * Builds the About box: an icon beside a column holding the version line, the program's
 * description, a rule and a two-row form of free memory and free disk space, with one OK button
 * below. The constructor first lays out every widget with placeholder texts. It then fills the two
 * figures through the static MemoryText and DiskText, and appends the built version to the version
 * label's prefix.
 */
#include "gui/dialogs/about_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app/strings.h"
#include "gui/app/qt_text.h"

namespace qel {
namespace {

// Fetches string resource `id` through LoadString and converts it to a QString; here the strings
// serve as format templates.
QString Table(int id) {
  const std::string_view text = LoadString(id);
  return ToQString(text);
}

// Who the program is and the terms it comes under.
constexpr const char* kProgramLine =
    "QELTerm, serial terminal and flash programmer for QEL-Nx boards.\n"
    "Free software under the MIT licence.";

}  // namespace

QString CAboutDialog::MemoryText(std::optional<uint64_t> bytes) {
  if (!bytes) return Table(ids::kUnavailable);
  // Bytes become KB by integer division, which truncates: 1,500,000 bytes gives "1464" in the
  // memory format.
  return FillFormat(Table(ids::kMemoryFormat), {QString::number(*bytes / 1024)});
}

QString CAboutDialog::DiskText(const std::optional<DiskSpace>& space) {
  if (!space) return Table(ids::kUnavailable);
  // The format takes two arguments in this order: the free space in KB, truncated as for memory,
  // then the place where it was measured.
  return FillFormat(Table(ids::kDiskFreeFormat),
                    {QString::number(space->freeBytes / 1024), ToQString(space->where)});
}

CAboutDialog::CAboutDialog(QWidget* parent, const SystemInfo& system, CVersionInfo::Parts version)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("About QELTerm"));
  // Object names follow the "id<number>" scheme, so the dialog and its labels can be found with
  // findChild by number.
  setObjectName(QStringLiteral("id%1").arg(kResource));

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/icons/app_32.png")).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);

  version_ = new QLabel(QStringLiteral("QELTERM Version: "), this);
  version_->setObjectName(QStringLiteral("id%1").arg(kVersionId));
  QFont bold = version_->font();
  bold.setBold(true);
  version_->setFont(bold);
  auto* program = new QLabel(QString::fromUtf8(kProgramLine), this);
  program->setObjectName(QStringLiteral("program"));

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  memory_ = new QLabel(QStringLiteral("Not available"), this);
  memory_->setObjectName(QStringLiteral("id%1").arg(kMemoryId));
  disk_ = new QLabel(QStringLiteral("Not available"), this);
  disk_->setObjectName(QStringLiteral("id%1").arg(kDiskId));
  // Only the two figures can be selected with the mouse, so they can be copied.
  for (QLabel* value : {memory_, disk_}) value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* figures = new QFormLayout;
  figures->addRow(QStringLiteral("Free memory:"), memory_);
  figures->addRow(QStringLiteral("Free disk memory:"), disk_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("id1"));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addWidget(version_);
  text->addWidget(program);
  text->addWidget(line);
  text->addLayout(figures);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(8);
  top->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  // The dialog is fixed at its layout's size hint, so the user cannot resize it; it grows to fit
  // longer figures.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The figures, then the version appended to the template's text.
  memory_->setText(MemoryText(system.AvailableMemory()));
  disk_->setText(DiskText(system.CurrentDiskSpace()));
  // The label still holds "QELTERM Version: " from its creation, so the file version lands after
  // that prefix.
  version_->setText(version_->text() + CVersionInfo(version).FileVersion());
}

}  // namespace qel
