#pragma once
// HelpCommands: the Help menu's Contents, F1 and the context-help mode of
// the main window.
//
// Contents opens the HTML manual in the browser. F1 opens the manual's page
// for what has the focus: the main window's terminal or flash bar, or the
// dialog in front (a dialog control with a help text of its own shows that
// text instead, whichever window's key handling sees F1 first). Shift+F1 and
// the toolbar's help button enter What's This mode with "Select object to get
// help" in the status bar until a click ends it. The command table runs the
// three; the object belongs to the main window, which makes it when created.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace qel {

class CMainFrame;

class HelpCommands : public QObject {
  Q_OBJECT

 public:
  using Opener = std::function<bool(const QUrl&)>;

  // The help of `frame`, made on first use; it belongs to the frame.
  static HelpCommands* Of(CMainFrame& frame);
  explicit HelpCommands(CMainFrame& frame);
  ~HelpCommands() override;

  // bin/../share/doc/qelterm/manual, beside the program: where the package
  // installs the manual and where the build puts a copy of it.
  static QString DefaultManualDir();
  // The manual page (file name and anchor) about `widget`: the first of the
  // widget, its parents and its window (not the window's owner) that the
  // page table names;
  // "index.html" when none.
  static QString PageFor(const QWidget* widget);
  // Every page PageFor() can give.
  static QStringList Pages();

  // How pages are shown; QDesktopServices::openUrl unless replaced (tests).
  void SetOpener(Opener opener) { opener_ = std::move(opener); }
  void SetManualDir(QString dir) { manualDir_ = std::move(dir); }
  const QString& ManualDir() const { return manualDir_; }

  void OpenContents();
  // The page of the focus widget, or of the active window when nothing has
  // the focus.
  void OpenPageFor(const QWidget* widget);
  void EnterContextHelp();
  // What F1 does on `widget`: its own help text when it is a dialog control
  // that has one, else the manual page about it.
  void HelpFor(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenPage(const QString& page);

  CMainFrame& frame_;
  QString manualDir_;
  Opener opener_;
  bool inContextHelp_ = false;
};

}  // namespace qel
