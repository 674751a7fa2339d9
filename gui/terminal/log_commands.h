#pragma once
// The log commands of the main window: Open Log File... and Close Log File.
// Owns the log file and makes it the display path's log for as long as it
// lives. The log is written on the display thread; its write error comes
// back to the GUI thread as a message, and the log is then closed.
//
// Wiring: OpenLog() and CloseLog() are the handlers of the two commands;
// IsOpen() drives their enable rules (Open while no log is open, Close while
// one is) and the close of the window, which runs CloseLog() when a log is
// open.

#include <QObject>
#include <QString>

#include "core/terminal/log_file.h"
#include "gui/terminal/file_chooser.h"

class QWidget;

namespace qel {

class LogHook;

class LogCommands : public QObject {
  Q_OBJECT

 public:
  // `window` gets the title and parents the dialogs; `hook` is the display
  // path's log, pointed at this log file until destruction.
  LogCommands(QWidget* window, LogHook& hook);
  ~LogCommands() override;

  // Open Log File...: the dialog, then the file opened for writing (created
  // or emptied). The title shows the path; "Failed to open file!" with the
  // path and the reason when it cannot be opened.
  void OpenLog();
  // Close Log File: flushes and closes the log; the title goes back to
  // "QEL-Termi".
  void CloseLog();
  bool IsOpen() const { return log_.IsOpen(); }
  QString Path() const;

  // Replaces the file dialog (tests).
  void SetChooser(FileChooser::Function chooser) { chooser_ = std::move(chooser); }

  static OpenFileRequest Request();

 signals:
  // The log was opened or closed (also after a write error).
  void StateChanged();

 private:
  void ReportWriteError(const QString& path);
  void UpdateTitle();

  QWidget* window_;
  LogHook& hook_;
  LogFile log_;
  FileChooser::Function chooser_;
};

}  // namespace qel
