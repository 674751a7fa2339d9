// qel_screenshots: takes the manual's pictures of the real windows on the
// demo board. Run by scripts/screenshots.sh under a virtual X server:
//
//   qel_screenshots OUTPUT_DIR
//
// Each picture is the window as the program draws it. A command whose
// window is not built into this program yet is skipped, so the pictures
// follow the program.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "gui/app/prompter.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/main_frame.h"
#include "gui/station/board_tile.h"
#include "gui/station/results_view.h"
#include "gui/station/station_window.h"
#include "gui/terminal/termi_edit.h"
#include "sim/board/demo_device.h"
#ifndef _WIN32
#include "sim/board/pty_server.h"
#include "sim/board/sim_options.h"
#endif

namespace {

using namespace qel;

QString g_out;
int g_failures = 0;

// Message boxes are answered OK (or Cancel) without being shown.
class QuietPrompter : public Prompter {
 public:
  Answer Ask(QWidget*, const QString& text, Buttons buttons, Icon) override {
    std::fprintf(stderr, "  (message: %s)\n", qPrintable(QString(text).replace('\n', ' ')));
    switch (buttons) {
      case Buttons::Ok:
      case Buttons::OkCancel:
        return Answer::Ok;
      case Buttons::YesNo:
      case Buttons::YesNoCancel:
        return Answer::Yes;
      case Buttons::RetryCancel:
        break;
    }
    return Answer::Cancel;
  }
  void Beep(Icon) override {}
};

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void Save(QWidget* window, const char* name) {
  const QString file = g_out + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (window->grab().save(file)) {
    std::printf("%s\n", qPrintable(file));
  } else {
    std::fprintf(stderr, "qel_screenshots: cannot write %s\n", qPrintable(file));
    ++g_failures;
  }
}

void Type(QWidget* target, const QString& text) {
  for (QChar c : text) {
    const int key = c == QLatin1Char('\r') ? int{Qt::Key_Return} : int{c.toUpper().unicode()};
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &release);
    Wait(15);
  }
}

// The newest visible top-level window that inherits `className`.
QWidget* Visible(const char* className) {
  QWidget* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->inherits(className)) found = w;
  }
  return found;
}

// Runs `command` on the frame; `afterMs` into it, `shoot` is called (it may
// end the command's window). A command without a handler returns at once,
// and `shoot` then finds no window.
void DuringCommand(CMainFrame& frame, int command, int afterMs,
                   const std::function<void()>& shoot) {
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, shoot);
  timer.start(afterMs);
  frame.Execute(command);
  if (timer.isActive()) Wait(afterMs + 200);
  timer.stop();
}

// A modal dialog of a command: pictured and closed with Cancel. A command
// whose dialog this program does not have yet gives no picture.
void DialogOf(CMainFrame& frame, int command, const char* name) {
  DuringCommand(frame, command, 600, [name] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) dialog = Visible("QDialog");
    if (dialog == nullptr) {
      std::fprintf(stderr, "  (no window for %s: no picture)\n", name);
      return;
    }
    Save(dialog, name);
    if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
  });
}

// The hex view on or off, as the Options page's OK sets it.
#ifndef _WIN32
// A simulated board on a pseudo-terminal, served on a thread of its own,
// linked as `link` (the station's device).
class PtyBoard {
 public:
  PtyBoard(const std::vector<std::string>& args, const std::string& link) {
    std::string error;
    if (!sim::SimOptions::Parse(args, &options_, &error)) {
      std::fprintf(stderr, "qel_screenshots: %s\n", error.c_str());
      return;
    }
    board_ = std::make_unique<sim::Board>(options_.board, options_.faults);
    server_ = std::make_unique<sim::PtyServer>(*board_);
    if (!server_->Open(&error) ||
        !QFile::link(QString::fromStdString(server_->SlavePath()), QString::fromStdString(link))) {
      std::fprintf(stderr, "qel_screenshots: no board at %s: %s\n", link.c_str(), error.c_str());
      return;
    }
    thread_ = std::thread([this] {
      std::string runError;
      server_->Run(&runError);
    });
  }
  ~PtyBoard() {
    if (thread_.joinable()) {
      server_->RequestStop();
      thread_.join();
    }
  }
  bool Serving() const { return thread_.joinable(); }

 private:
  sim::SimOptions options_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<sim::PtyServer> server_;
  std::thread thread_;
};

// The station window on three boards: one done, one failed, one still
// erasing; then its Results tab.
void StationPictures(CMainFrame& frame, const QString& firmware, const QTemporaryDir& work) {
  const std::string dir = work.path().toStdString();
  const std::vector<std::string> links = {dir + "/ttyUSB0", dir + "/ttyUSB1", dir + "/ttyUSB2"};
  PtyBoard done({}, links[0]);
  PtyBoard failed({"--fault", "not-clear:1"}, links[1]);
  PtyBoard slow({"--erase-ms-per-kib", "400"}, links[2]);
  if (!done.Serving() || !failed.Serving() || !slow.Serving()) {
    ++g_failures;
    return;
  }
  StationWindow* station = frame.ShowStation();
  station->SetPortSource([] { return std::vector<StationPort>{}; });
  StationOptions options;
  options.operation = BoardOperation::EraseLoad;
  options.file = firmware.toStdString();
  options.devices = links;
  // The pictures' records go to a store of their own, never the user's.
  options.results = dir + "/results.db";
  station->SetOptions(options);
  station->resize(760, 760);
  if (!station->Start(false)) {
    std::fprintf(stderr, "qel_screenshots: the station did not start: %s\n",
                 qPrintable(station->StatusText()));
    ++g_failures;
    return;
  }
  // Until two boards have ended and the third is well into its erase.
  for (int waited = 0; waited < 20000; waited += 100) {
    const StationWindow::Totals totals = station->Counts();
    if (totals.done + totals.failed == 2) break;
    Wait(100);
  }
  Wait(1500);
  Save(station, "station");
  station->StopAll();
  for (int waited = 0; waited < 20000 && station->Busy(); waited += 100) Wait(100);

  // The Results tab, once the records are written.
  ResultsView* view = station->Results();
  station->findChild<QTabWidget*>()->setCurrentWidget(view);
  for (int waited = 0; waited < 10000 && view->Shown().size() < 3; waited += 200) {
    Wait(200);
    if (!view->Reading()) view->Refresh();
  }
  Wait(300);
  Save(station, "station-results");
  station->close();
}
#endif

void SetHexView(CMainFrame& frame, bool on) {
  const FrameSettings& now = frame.Settings();
  TerminalOptionsPage::Values values;
  values.localEcho = frame.TermiEdit()->LocalEcho() ? 1 : 0;
  values.binaryOutput = on ? 1 : 0;
  values.keyboardFilter = now.keyboardFilter;
  values.viewCommErrors = now.viewCommErrors;
  values.secureDownload = now.secureDownload;
  frame.Apply(OptionsOutcome{values, std::nullopt});
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: qel_screenshots OUTPUT_DIR\n", stderr);
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);
  QTemporaryDir work;
  QuietPrompter prompter;
  Prompter::Install(&prompter);
  sim::RegisterDemoDevice();

  // A download file of 256 KiB for the flash pictures.
  const QString firmware = work.filePath(QStringLiteral("firmware.bin"));
  {
    QFile f(firmware);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1024, '\0');
    for (int i = 0; i < 256; ++i) {
      block.fill(static_cast<char>(i));
      f.write(block);
    }
  }

  Profile profile(work.filePath(QStringLiteral("qelterm.ini")).toStdString());
  // A new profile, as a new user has it: local echo on; the demo board
  // answers whole lines like a board's monitor.
  FrameOptions options;
  options.device = "demo";
  CMainFrame frame(profile, options);
  if (!frame.Create()) return 1;
  frame.resize(820, 520);
  frame.show();
  frame.activateWindow();
  Wait(400);

  // The terminal on the demo board.
  frame.Execute(cmd::kPortOpen);
  Wait(300);
  Type(frame.TermiEdit(), QStringLiteral("version\r"));
  Wait(200);
  Type(frame.TermiEdit(), QStringLiteral("temp\r"));
  Wait(300);
  Save(&frame, "main-window");

  // Hex view of the same.
  frame.Execute(cmd::kClearAll);
  SetHexView(frame, true);
  Type(frame.TermiEdit(), QStringLiteral("echo QEL-Nx\r"));
  Wait(300);
  Save(&frame, "hex-view");
  SetHexView(frame, false);
  frame.Execute(cmd::kClearAll);

  // The download file on the flash bar, then a load in progress.
  frame.FlashBar()->FileList()->SetChooser(
      [firmware](QWidget*, const QString&, const QString&, const QString&) { return firmware; });
  frame.Execute(cmd::kFlashSelectFile);
  Wait(200);
  Save(frame.FlashBar(), "flash-bar");
  // The last look of the progress window before it closed.
  QPixmap progress;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&progress] {
    if (QWidget* w = Visible("qel::CProgressWindow")) progress = w->grab();
  });
  watch.start(40);
  frame.Execute(cmd::kFlashEraseLoad);
  watch.stop();
  if (progress.isNull()) {
    std::fputs("qel_screenshots: no progress window\n", stderr);
    ++g_failures;
  } else {
    progress.save(g_out + QStringLiteral("/flash-progress.png"));
  }

  // The system reset, waiting for the board's power cycle.
  DuringCommand(frame, cmd::kSystemReset, 800, [] {
    auto* dialog = Visible("qel::CResetDialog");
    if (dialog == nullptr) {
      std::fputs("qel_screenshots: no reset dialog\n", stderr);
      ++g_failures;
      return;
    }
    Save(dialog, "system-reset");
    if (auto* power = dialog->findChild<QPushButton*>(); power != nullptr) {
      for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text().contains(QStringLiteral("Power"))) power = b;
      }
      power->click();
    }
  });

  // The communication settings are changed with the port closed.
  frame.Execute(cmd::kPortClose);
  Wait(200);
  DialogOf(frame, cmd::kPortSettings, "port-settings");
  // The options sheet, one picture a page.
  DuringCommand(frame, cmd::kOptions, 600, [] {
    auto* sheet = qobject_cast<CMyPropertySheet*>(QApplication::activeModalWidget());
    if (sheet == nullptr) {
      std::fputs("qel_screenshots: no options sheet\n", stderr);
      ++g_failures;
      return;
    }
    const char* names[] = {"options", "options-upload", "options-font"};
    for (int page = 0; page < 3 && page < sheet->Tabs()->count(); ++page) {
      sheet->Tabs()->setCurrentIndex(page);
      Wait(150);
      Save(sheet, names[page]);
    }
    sheet->reject();
  });
  DialogOf(frame, cmd::kAbout, "about");
  // The upload dialog over the board in block mode.
  frame.Execute(cmd::kPortOpen);
  Wait(300);
  // The upload dialog over the board in block mode, after window 0 came in
  // with the preview on.
  DuringCommand(frame, cmd::kUpload, 600, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      std::fputs("qel_screenshots: no upload dialog\n", stderr);
      ++g_failures;
      return;
    }
    QPushButton* start = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("Start")) start = b;
    }
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      if (box->text() == QStringLiteral("Save to File") && box->isChecked()) box->click();
    }
    if (start != nullptr) {
      start->click();
      for (int waited = 0; waited < 10000 && start->text() != QStringLiteral("Start");
           waited += 50) {
        Wait(50);
      }
      Wait(200);
    }
    Save(dialog, "upload");
    dialog->reject();
  });
  frame.Execute(cmd::kPortClose);

#ifndef _WIN32
  StationPictures(frame, firmware, work);
#endif

  Prompter::Install(nullptr);
  return g_failures == 0 ? 0 : 1;
}
