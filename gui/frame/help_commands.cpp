#include "gui/frame/help_commands.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStatusBar>
#include <QWhatsThis>
#include <QWidget>

#include "gui/app/prompter.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"

namespace qel {
namespace {

struct PageOf {
  const char* className;
  const char* page;
};

// Windows and parts of windows, each with the manual page about it. Checked
// from the focus widget outwards, so a part names its page before the window
// it sits in.
constexpr PageOf kPages[] = {
    {"qel::CTermiEdit", "terminal.html"},
    {"qel::CFlashBar", "flash.html"},
    {"qel::CResetDialog", "flash.html#reset"},
    {"qel::CProgressWindow", "flash.html#progress"},
    {"qel::CBusyWindow", "flash.html#progress"},
    {"qel::CUploadDialog", "upload.html"},
    {"qel::CPreviewFileDialog", "upload.html#files"},
    {"qel::CCommSettingsDialog", "settings.html#port"},
    {"qel::CMyPropertySheet", "settings.html#options"},
    {"qel::CAboutDialog", "index.html"},
    {"qel::CMainFrame", "terminal.html"},
};

constexpr const char* kContextHelpText = "Select object to get help";

}  // namespace

HelpCommands* HelpCommands::Of(CMainFrame& frame) {
  auto* help = frame.findChild<HelpCommands*>(QString(), Qt::FindDirectChildrenOnly);
  return help != nullptr ? help : new HelpCommands(frame);
}

HelpCommands::HelpCommands(CMainFrame& frame)
    : QObject(&frame),
      frame_(frame),
      manualDir_(DefaultManualDir()),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  // In What's This mode a click on a menu entry or a toolbar button shows
  // what its command does: the command's status-bar prompt.
  for (const CommandInfo& info : Commands()) {
    QAction* action = frame.Action(info.id);
    if (action && action->whatsThis().isEmpty() && !info.prompt.empty()) {
      action->setWhatsThis(PromptOf(info.prompt));
    }
  }
  qApp->installEventFilter(this);
}

HelpCommands::~HelpCommands() {
  qApp->removeEventFilter(this);
}

QString HelpCommands::DefaultManualDir() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../share/doc/qelterm/manual"));
}

QString HelpCommands::PageFor(const QWidget* widget) {
  // Outwards up to the widget's window: a dialog is not about its owner.
  for (const QWidget* w = widget; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    for (const PageOf& entry : kPages) {
      if (w->inherits(entry.className)) return QString::fromLatin1(entry.page);
    }
  }
  return QStringLiteral("index.html");
}

QStringList HelpCommands::Pages() {
  QStringList pages{QStringLiteral("index.html")};
  for (const PageOf& entry : kPages) pages << QString::fromLatin1(entry.page);
  return pages;
}

void HelpCommands::OpenContents() {
  OpenPage(QStringLiteral("index.html"));
}

void HelpCommands::OpenPageFor(const QWidget* widget) {
  if (widget == nullptr) widget = QApplication::activeWindow();
  if (widget == nullptr) widget = &frame_;
  OpenPage(PageFor(widget));
}

void HelpCommands::OpenPage(const QString& page) {
  const qsizetype hash = page.indexOf(QLatin1Char('#'));
  const QString file = manualDir_ + QLatin1Char('/') + page.left(hash < 0 ? page.size() : hash);
  if (!QFileInfo::exists(file)) {
    Prompter::Current().Ask(&frame_,
                            QStringLiteral("The manual is not installed: %1 does not exist.")
                                .arg(QDir::toNativeSeparators(file)),
                            Buttons::Ok, Icon::Exclamation);
    return;
  }
  QUrl url = QUrl::fromLocalFile(file);
  if (hash >= 0) url.setFragment(page.mid(hash + 1));
  if (!opener_(url)) {
    Prompter::Current().Ask(
        &frame_,
        QStringLiteral("No web browser could open the manual.\nOpen %1 yourself.")
            .arg(QDir::toNativeSeparators(file)),
        Buttons::Ok, Icon::Exclamation);
  }
}

void HelpCommands::EnterContextHelp() {
  if (QWhatsThis::inWhatsThisMode()) return;
  inContextHelp_ = true;
  frame_.statusBar()->showMessage(QString::fromLatin1(kContextHelpText));
  QWhatsThis::enterWhatsThisMode();
}

void HelpCommands::HelpFor(QWidget* widget) {
  // A control of a dialog with a help text of its own shows that text, as a
  // click on it in What's This mode would.
  for (QWidget* w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
    if (w->window() == &frame_ || w->whatsThis().isEmpty()) continue;
    const QPoint centre = w->rect().center();
    QHelpEvent help(QEvent::WhatsThis, centre, w->mapToGlobal(centre));
    QApplication::sendEvent(w, &help);
    return;
  }
  OpenPageFor(widget);
}

bool HelpCommands::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LeaveWhatsThisMode && inContextHelp_) {
    inContextHelp_ = false;
    frame_.statusBar()->clearMessage();
  } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    // F1 in a window other than the main one (the main window's F1 is its
    // accelerator). A control with a help text of its own shows that text,
    // which its dialog does; everything else opens the window's page.
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier &&
        widget->window() != &frame_) {
      HelpFor(widget);
      return true;
    }
  }
  return false;
}

}  // namespace qel
