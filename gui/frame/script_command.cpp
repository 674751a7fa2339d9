#include "gui/frame/script_command.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "core/app/forwarding_service_ui.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/flash/flash_operations.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "core/terminal/log_file.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/flash/busy_window.h"
#include "gui/flash/gui_service_ui.h"
#include "gui/frame/gui_script_host.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/status_panes.h"
#include "gui/terminal/gui_terminal_view.h"
#include "gui/terminal/termi_edit.h"

#ifdef QEL_HAVE_LUA
#include "core/script/script_engine.h"
#include "core/script/script_file.h"
#endif

namespace qel {

#ifdef QEL_HAVE_LUA
namespace {

// The channel's messages while a script runs, passed on until the board's
// line has gone: then the script's end tells the loss once.
class LineLossFilter final : public ForwardingServiceUi {
 public:
  LineLossFilter(ServiceUi& inner, const CQELCOMM& comm)
      : ForwardingServiceUi(inner), comm_(comm) {}
  void Tell(std::string_view text, Icon icon) override {
    if (!comm_.PortLost()) Inner().Tell(text, icon);
  }
  void Post(std::string_view text, Icon icon) override {
    if (!comm_.PortLost()) Inner().Post(text, icon);
  }

 private:
  const CQELCOMM& comm_;
};

}  // namespace
#endif

ScriptCommand::ScriptCommand(CMainFrame& frame) : frame_(frame), chooser_(&FileChooser::Ask) {}

OpenFileRequest ScriptCommand::Request() {
  // The name comes back as typed: Run adds ".lua" only where no file has
  // the typed name (the dialog's own rule would add it to an existing one).
  return {QStringLiteral("Lua Scripts (*.lua);;All Files (*)"), QStringLiteral("lua"), false};
}

bool ScriptCommand::Available() {
#ifdef QEL_HAVE_LUA
  return true;
#else
  return false;
#endif
}

ScriptCommand::Result ScriptCommand::Run() {
  const OpenFileRequest request = Request();
  const QString typed = chooser_ ? chooser_(&frame_, request) : QString();
  if (typed.isEmpty()) return {};
  return RunFile(
      ToQString(WithDefaultExtension(ToStdString(typed), ToStdString(request.defaultSuffix))));
}

#ifndef QEL_HAVE_LUA

ScriptCommand::Result ScriptCommand::RunFile(const QString&) {
  Prompter::Current().Ask(&frame_,
                          QStringLiteral("Scripting is not in this build (it was built "
                                         "without Lua)."),
                          Buttons::Ok, Icon::Exclamation);
  return {};
}

#else

ScriptCommand::Result ScriptCommand::RunFile(const QString& path) {
  Result result;
  CQELCOMM& comm = frame_.Comm();
  DisplayLoop* display = frame_.Display();
  if (!comm.IsPortOpen() || display == nullptr) return result;
  const std::string file = ToStdString(path);
  const QString name = QFileInfo(path).fileName();
  // A missing script, or one that is not a regular file, is named before
  // anything is sent.
  if (const std::string problem = ScriptFileProblem(file); !problem.empty()) {
    Prompter::Current().Ask(
        &frame_, QStringLiteral("Cannot run the script %1: %2").arg(path, ToQString(problem)),
        Buttons::Ok, Icon::Exclamation);
    return result;
  }
  if (std::FILE* opened = std::fopen(file.c_str(), "rb")) {
    std::fclose(opened);
  } else {
    Prompter::Current().Ask(&frame_,
                            QStringLiteral("Cannot open the script %1: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))),
                            Buttons::Ok, Icon::Exclamation);
    return result;
  }
  RecentScripts(frame_.GetProfile()).Add(path);

  // The busy window and the script's own lines are shown on this thread.
  QPointer<CBusyWindow> busy;
  GuiTerminalView* view = frame_.View();
  CTermiEdit* edit = frame_.TermiEdit();
  auto logLine = [this, name, view, edit](const std::string& line) {
    const QString text = QStringLiteral("[%1] %2").arg(name, ToQString(line));
    QMetaObject::invokeMethod(
        edit,
        [view, edit, text] {
          // What the board sent before comes first; the line stands alone.
          if (view) view->Drain();
          const QString shown = edit->toPlainText();
          const bool atStart = shown.isEmpty() || shown.endsWith(QLatin1Char('\n'));
          edit->ReplaceScreen(
              0, 0, (atStart ? QString() : QStringLiteral("\n")) + text + QStringLiteral("\n"));
        },
        Qt::QueuedConnection);
  };
  WorkerServiceUi ui(&frame_, frame_.Ui(), [&busy](const QString& text) {
    if (busy) busy->SetText(text);
  });
  // A board that goes away is told once, by the script's end: the failures
  // that follow (the writes, the reader's fatal error, the operation's own
  // messages) are not shown one by one.
  ui.StopWhen([&comm] { return comm.PortLost(); });
  ServiceUi& channelBefore = comm.Channel().Ui();
  auto filter = std::find_if(channelFilters_.begin(), channelFilters_.end(),
                             [&](const auto& entry) { return entry.first == &channelBefore; });
  if (filter == channelFilters_.end()) {
    channelFilters_.emplace_back(&channelBefore,
                                 std::make_unique<LineLossFilter>(channelBefore, comm));
    filter = std::prev(channelFilters_.end());
  }
  comm.SetUi(*filter->second);
  GuiScriptHost host(comm, frame_.GetProfile(), *display, ui, logLine, "\n");
  ScriptEngine engine(comm, host);

  // The window stays out of the way: disabled, its display thread paused so
  // that the script is the ring's only reader.
  CFrameService& service = frame_.Service();
  service.SetTerminalPaused(true);
  frame_.setEnabled(false);
  busy = new CBusyWindow(&frame_, [&engine, &host, &ui] {
    // The operation learns that the user stopped it before the script's
    // cancel interrupts the line.
    ui.Stop();
    host.StopService();
    engine.RequestCancel();
  });
  busy->setAttribute(Qt::WA_DeleteOnClose, false);
  const QString running = QStringLiteral("Running the script %1 ...").arg(name);
  busy->SetText(running);
  ui.SetIdleText(running);

  QEventLoop loop;
  ScriptEngine::Outcome outcome;
  std::thread worker([&] {
    outcome = engine.Run(file, {});
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  comm.SetUi(channelBefore);
  // What the worker handed over last (busy texts, the status text, the
  // lines it logged) is done with before the end is told and before what
  // those calls refer to goes away.
  QCoreApplication::sendPostedEvents(&frame_);
  QCoreApplication::sendPostedEvents(edit);
  delete busy.data();

  frame_.setEnabled(true);
  service.SetTerminalPaused(false);
  service.FocusTerminal();

  result.ran = true;
  result.status = outcome.status;
  QString why;
  switch (outcome.end) {
    case ScriptEngine::End::Error:
    case ScriptEngine::End::LoadFailed:
    case ScriptEngine::End::Missing:
      why = ToQString(outcome.message);
      break;
    case ScriptEngine::End::Cancelled:
      why = QStringLiteral("%1: stopped by Cancel").arg(path);
      if (host.LeftInBlockMode())
        why += QLatin1Char('\n') + QString::fromLatin1(kStillInBlockModeText);
      break;
    case ScriptEngine::End::Finished:
    case ScriptEngine::End::Exited:
      break;
  }
  if (comm.PortLost()) {
    QString lost = ToQString(comm.DevicePath()) + QStringLiteral(": the board's line went away");
    if (const int error = comm.ReadError()) {
      lost += QStringLiteral(" (") + ToQString(SystemErrorText(error)) + QLatin1Char(')');
    }
    lost += QLatin1Char('.');
    const long done = ui.ProgressDone(), all = ui.ProgressInAll();
    if (all > 0 && done < all) {
      lost += QStringLiteral(
                  " The load got to %1 of %2 blocks (%3 %): the board's flash holds an "
                  "incomplete program.")
                  .arg(done)
                  .arg(all)
                  .arg(done * 100 / all);
    }
    why = why.isEmpty() ? lost : why + QLatin1Char('\n') + lost;
  }
  const QString head =
      QStringLiteral("The script %1 ended with status %2.").arg(name).arg(outcome.status);
  result.text = why.isEmpty() ? head : head + QLatin1Char('\n') + why;
  if (QLabel* pane = frame_.Pane(StatusPanes::kMessage)) pane->setText(head);
  Prompter::Current().Ask(&frame_, result.text, Buttons::Ok,
                          outcome.status == 0 ? Icon::Information : Icon::Exclamation);
  return result;
}

#endif

}  // namespace qel
