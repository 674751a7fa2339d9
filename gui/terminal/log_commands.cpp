/*
 * Carries out the log commands: the chosen name gets the default extension and the log file opens
 * there, then the window title and StateChanged follow each change. The constructor points the
 * hook at the log file, and the destructor detaches it before closing, so no display-thread write
 * reaches a closed file. A write failure arrives as a queued call to ReportWriteError on the GUI
 * thread.
 */
#include "gui/terminal/log_commands.h"

#include <QDir>
#include <QWidget>

#include "core/app/strings.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/terminal/log_hook.h"

namespace qel {

LogCommands::LogCommands(QWidget* window, LogHook& hook)
    : window_(window),
      hook_(hook),
      log_([this](const std::string& path) {
        // On the display thread: the report is shown on the GUI thread, and
        // dropped with this object if it goes first.
        const QString failed = ToQString(path);
        QMetaObject::invokeMethod(
            this, [this, failed] { ReportWriteError(failed); }, Qt::QueuedConnection);
      }),
      chooser_(&FileChooser::Ask) {
  hook_.SetTarget(&log_);
}

LogCommands::~LogCommands() {
  // After this no write to the log is in progress or will start.
  hook_.SetTarget(nullptr);
  log_.Close();
}

OpenFileRequest LogCommands::Request() {
  // mustExist is false so a new name may be typed; OpenLog adds the "log" suffix itself.
  return {QStringLiteral("Log Files (*.log);;All Files (*)"), QStringLiteral("log"), false};
}

QString LogCommands::Path() const {
  return ToQString(log_.Path());
}

void LogCommands::OpenLog() {
  const OpenFileRequest request = Request();
  const QString typed = chooser_ ? chooser_(window_, request) : QString();
  // Cancel, or no chooser at all, leaves the log and the title as they were and emits nothing.
  if (typed.isEmpty()) return;
  const QString path =
      ToQString(WithDefaultExtension(ToStdString(typed), ToStdString(request.defaultSuffix)));
  if (!log_.Open(ToStdString(path))) {
    // No log: the title stays as it was.
    const std::string text =
        FailedToOpenText(ToStdString(QDir::toNativeSeparators(path)), log_.OpenError());
    Prompter::Current().Ask(window_, ToQString(text), Buttons::Ok, Icon::Exclamation);
  } else {
    UpdateTitle();
  }
  // Emitted after a failed open as well, so the enable rules are refreshed either way.
  emit StateChanged();
}

void LogCommands::CloseLog() {
  log_.Close();
  UpdateTitle();
  emit StateChanged();
}

void LogCommands::ReportWriteError(const QString& path) {
  UpdateTitle();
  emit StateChanged();
  Prompter::Current().Ask(window_,
                          QStringLiteral("Failed to write to the log file!\n%1\nThe log file "
                                         "has been closed.")
                              .arg(QDir::toNativeSeparators(path)),
                          Buttons::Ok, Icon::Exclamation);
}

void LogCommands::UpdateTitle() {
  // Without a window, no title is set.
  if (!window_) return;
  const QString title = QString::fromLatin1(kAppTitle);
  const QString path = Path();
  window_->setWindowTitle(
      path.isEmpty() ? title
                     : QStringLiteral("%1 - %2").arg(title, QDir::toNativeSeparators(path)));
}

}  // namespace qel
