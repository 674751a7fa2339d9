#include "gui/frame/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/app/short_names.h"
#include "gui/dialogs/comm_settings_dialog.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/flash/flash_commands.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_router.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/focus_keeper.h"
#include "gui/frame/help_commands.h"
#include "gui/frame/port_opener.h"
#include "gui/frame/script_command.h"
#include "gui/frame/status_panes.h"
#include "gui/station/station_window.h"
#include "gui/terminal/gui_terminal_view.h"
#include "gui/terminal/log_commands.h"
#include "gui/terminal/termi_edit.h"
#include "gui/terminal/transmit_command.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace qel {
namespace {

QIcon ResourceIcon(const char* name) {
  QIcon icon;
  const QString base = QStringLiteral(":/icons/%1").arg(QLatin1String(name));
  QPixmap small(base + QStringLiteral(".png"));
  QPixmap large(base + QStringLiteral("_32.png"));
  if (small.isNull() || large.isNull()) return icon;
  icon.addPixmap(small);
  icon.addPixmap(large);
  return icon;
}

}  // namespace

CMainFrame::CMainFrame(Profile& profile, FrameOptions options)
    : profile_(profile),
      options_(std::move(options)),
      ui_(this,
          [this](const QString& text) {
            if (panes_) panes_->Set(StatusPanes::kMessage, text);
          }),
      comm_(profile, ui_),
      service_(*this, comm_) {
  InitIconResources();
  // The Cancel of the busy and progress windows.
  ui_.SetStopService([this] { service_.StopService(); });
  // A port that does not open is named in the box, with the system's reason.
  comm_.SetOpenErrorDetail(true);
  opener_ = std::make_unique<PortOpener>(this, comm_, ui_);
  connect(opener_.get(), &PortOpener::OpeningChanged, this, &CMainFrame::UpdateCommandUi);
  // Pre-create: the saved placement, if complete.
  placement_ = WindowPlacement::Load(profile_);
  if (placement_) {
    setGeometry(placement_->rect);
  } else {
    resize(800, 520);  // the platform places it
  }
}

CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  // An open still running (the window destroyed from its local loop) ends
  // before the channel closes.
  opener_.reset();
  // Release a display thread waiting for this window, then wait for it.
  if (view_) view_->Cancel();
  if (display_) display_->Stop();
  display_.reset();
  view_.reset();
  if (comm_.IsPortOpen()) comm_.SetPortOpen(false);
}

bool CMainFrame::Fail(const char* text) {
  Prompter::Current().Ask(this, QString::fromLatin1(text), Buttons::Ok, Icon::None);
  return false;
}

bool CMainFrame::Create() {
  // 1. The frame itself: title, icon, commands, menus and accelerators.
  setWindowTitle(QStringLiteral("QELTermi"));
  setWindowIcon(ResourceIcon("app"));
  setContextMenuPolicy(Qt::PreventContextMenu);
  setDockNestingEnabled(false);
  CreateCommands();
  CreateMenus();
  // 2. Settings.
  settings_.Read(profile_);
  // 3.-5. Bars.
  if (!CreateMainToolBar()) return Fail("Failed to create toolbar\n");
  if (!CreateFlashBar()) return Fail("Failed to create flashbar\n");
  statusBar()->setObjectName(CommandObjectName(kStatusBarId));
  panes_ = std::make_unique<StatusPanes>(*statusBar());
  // 6. Docking: the main toolbar on the top row, the flash bar to its right.
  addToolBar(Qt::TopToolBarArea, mainBar_);
  addToolBar(Qt::TopToolBarArea, flashBar_);
  // 7.-10. The channel.
  SelectPortSettings(settings_.portSettings);
  SelectPort(options_.port > 0 ? options_.port : settings_.comPort);
  SelectFlowControl(0);
  if (!options_.device.empty()) comm_.SetDevice(options_.device);
  // 11. The terminal window.
  if (!CreateTerminal()) return Fail("Failed to create edit control\n");
  // 12. The display thread, the features' commands and the first update;
  // later updates follow the changes they show (see UpdateCommandUi).
  StartDisplay();
  CreateFileCommands();
  // The help's F1 works in dialogs too, before any help command has run.
  HelpCommands::Of(*this);
  qApp->installEventFilter(this);
  new FocusKeeper(*this, *edit_);  // owned by the frame
  for (QToolBar* bar : {mainBar_, static_cast<QToolBar*>(flashBar_)}) {
    connect(bar, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateCommandUi);
  }
  UpdateCommandUi();
  return true;
}

QSize CMainFrame::MinimumFrameSize() const {
  // Room for the bars, the status panes side by side (each with the status
  // bar's spacing around it) with the first pane's text, the size grip, and
  // a few lines of the terminal.
  const QSize hint = minimumSizeHint();
  int panes = 0;
  if (panes_) {
    const int spacing = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    for (int i = 0; i < StatusPanes::kCount; ++i) {
      QLabel* pane = panes_->Pane(i);
      if (!pane) continue;
      panes += std::max(pane->minimumWidth(), pane->sizeHint().width()) + spacing;
    }
    panes += style()->pixelMetric(QStyle::PM_SizeGripSize);
  }
  const int lines = edit_ ? edit_->fontMetrics().lineSpacing() * 4 : 0;
  return QSize(std::max(hint.width(), panes), hint.height() + lines);
}

void CMainFrame::ShowWithCommand() {
  // The saved rectangle again, now that the window's least size is known.
  setMinimumSize(MinimumFrameSize());
  placement_ = WindowPlacement::Load(profile_, minimumSize());
  if (placement_) setGeometry(placement_->rect);
  WindowPlacement::Show(*this, placement_);
  // The frame the window manager draws is known once the window is shown.
  QTimer::singleShot(0, this, [this] { WindowPlacement::KeepOnScreen(*this); });
}

bool CMainFrame::Opening() const {
  return opener_ && opener_->Opening();
}

void CMainFrame::OpenPort() {
  if (opener_->Open(display_.get()) == PortOpener::Result::Cancelled && panes_) {
    panes_->Set(StatusPanes::kMessage, opener_->CancelText());
  }
  if (display_) display_->Wake();
  if (closeAfterOpen_) {
    closeAfterOpen_ = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

bool CMainFrame::RuleAllows(EnableRule rule) const {
  // While Port Open runs, the port is neither open nor closed: nothing that
  // needs either state runs, and the worker is the channel's only user.
  if (Opening() && (rule == EnableRule::PortOpen || rule == EnableRule::PortClosed ||
                    rule == EnableRule::PowerSwitch)) {
    return false;
  }
  switch (rule) {
    case EnableRule::Always:
      return true;
    case EnableRule::PortOpen:
      return comm_.IsPortOpen();
    case EnableRule::PortClosed:
      return !comm_.IsPortOpen();
    case EnableRule::NoLog:
      return !IsLogOpen();
    case EnableRule::LogOpen:
      return IsLogOpen();
    case EnableRule::PowerSwitch:
      return comm_.GetPowerSwitch() != nullptr;
  }
  return true;
}

void CMainFrame::CreateCommands() {
  commands_ = new CommandRouter(*this, [this](EnableRule rule) { return RuleAllows(rule); });
  connect(commands_, &CommandRouter::Executed, this, &CMainFrame::UpdateCommandUi);

  auto* style = QApplication::style();
  const struct {
    int id;
    QIcon icon;
  } icons[] = {
      {cmd::kOpenLog, style->standardIcon(QStyle::SP_DialogOpenButton)},
      {cmd::kCloseLog, style->standardIcon(QStyle::SP_DialogCloseButton)},
      {cmd::kTransmit, ResourceIcon("transmit")},
      {cmd::kPortOpen, ResourceIcon("port_open")},
      {cmd::kPortClose, ResourceIcon("port_close")},
      {cmd::kUpload, ResourceIcon("upload")},
      {cmd::kAbout, style->standardIcon(QStyle::SP_MessageBoxInformation)},
      {cmd::kContextHelp, style->standardIcon(QStyle::SP_TitleBarContextHelpButton)},
      {cmd::kFlashErase, ResourceIcon("flash_erase")},
      {cmd::kFlashSelectFile, style->standardIcon(QStyle::SP_DirOpenIcon)},
      {cmd::kFlashLoad, ResourceIcon("flash_load")},
      {cmd::kFlashEraseLoad, ResourceIcon("flash_erase_load")},
  };
  for (const auto& i : icons) Action(i.id)->setIcon(i.icon);
}

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto add = [this](QMenu* menu, std::initializer_list<int> ids) {
    for (int id : ids) {
      if (id == 0) {
        menu->addSeparator();
      } else {
        menu->addAction(Action(id));
      }
    }
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
  };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, {cmd::kOpenLog, cmd::kCloseLog, cmd::kTransmit, 0, cmd::kRunScript});
  recentScripts_ = file->addMenu(QStringLiteral("Recent Scr&ipts"));
  recentScripts_->setObjectName(QStringLiteral("recentScripts"));
  connect(recentScripts_, &QMenu::aboutToShow, this, &CMainFrame::FillRecentScripts);
  FillRecentScripts();
  add(file, {0, cmd::kFlashErase, cmd::kFlashSelectFile, cmd::kFlashLoad, cmd::kFlashEraseLoad, 0,
             cmd::kUpload, cmd::kSystemReset, 0, cmd::kProduction, 0, cmd::kExit});
  add(bar->addMenu(QStringLiteral("&View")),
      {cmd::kViewToolbar, cmd::kViewFlashBar, cmd::kViewStatusBar, 0, cmd::kTimestamps, 0,
       cmd::kClearAll, cmd::kOptions});
  add(bar->addMenu(QStringLiteral("&Port")), {cmd::kPortOpen, cmd::kPortClose, cmd::kPortSettings});
  add(bar->addMenu(QStringLiteral("&Help")), {cmd::kHelpContents, 0, cmd::kAbout});
  CreatePowerSwitchMenu();

  // Popup menu 138 of the control bars.
  barMenu_ = new QMenu(this);
  barMenu_->setObjectName(QStringLiteral("menu138"));
  auto addToggle = [this](const char* text, int id) {
    QAction* toggle = barMenu_->addAction(QString::fromLatin1(text));
    toggle->setCheckable(true);
    connect(toggle, &QAction::triggered, this, [this, id] { Execute(id); });
    connect(barMenu_, &QMenu::aboutToShow, toggle,
            [this, toggle, id] { toggle->setChecked(Action(id)->isChecked()); });
  };
  addToggle("&Main", cmd::kViewToolbar);
  addToggle("&Flash bar", cmd::kViewFlashBar);
  barMenu_->addSeparator();
  addToggle("&Status Bar", cmd::kViewStatusBar);
  connect(barMenu_, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
}

void CMainFrame::FillRecentScripts() {
  recentScripts_->clear();
  const QStringList scripts = RecentScripts(profile_).Load();
  // Each entry runs its script on the open port, as Run Script... does.
  const bool runs = RuleAllows(EnableRule::PortOpen) && isEnabled() && script_;
  for (int i = 0; i < scripts.size(); ++i) {
    const QString path = scripts[i];
    // A name from the profile may hold control characters or be of any
    // length: escaped and shortened, so the menu stays on the screen.
    QString shown = ShortenLongNames(EscapeControls(path), kMaxMenuName);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* entry = recentScripts_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown));
    entry->setEnabled(runs);
    connect(entry, &QAction::triggered, this, [this, path] {
      if (!script_ || !isEnabled() || !RuleAllows(EnableRule::PortOpen)) return;
      script_->RunFile(path);
      UpdateCommandUi();
    });
  }
  recentScripts_->setEnabled(!scripts.isEmpty());
}

void CMainFrame::SetTimestamps(bool on) {
  timestamps_ = on;
  if (display_) display_->SetTimestamps(on);
  profile_.WriteProfileInt(keys::kView, keys::kTimestamps, on ? 1 : 0);
}

void CMainFrame::CreatePowerSwitchMenu() {
  // A board whose supply the program switches (the simulated one) gets a
  // menu of its own while its port is open.
  powerMenu_ = menuBar()->addMenu(QStringLiteral("&Demo board"));
  powerMenu_->setObjectName(QStringLiteral("powerMenu"));
  powerMenu_->addAction(Action(cmd::kDemoPowerCycle));
  powerMenu_->menuAction()->setVisible(false);
}

bool CMainFrame::CreateMainToolBar() {
  mainBar_ = new QToolBar(QStringLiteral("Standard"), this);
  mainBar_->setObjectName(CommandObjectName(kToolBarId));
  mainBar_->setMovable(true);
  mainBar_->setAllowedAreas(Qt::AllToolBarAreas);
  mainBar_->setIconSize(QSize(16, 16));
  static constexpr int kButtons[] = {cmd::kOpenLog,
                                     cmd::kCloseLog,
                                     cmd::kTransmit,
                                     0,
                                     cmd::kPortOpen,
                                     cmd::kPortClose,
                                     0,
                                     cmd::kUpload,
                                     0,
                                     cmd::kAbout,
                                     cmd::kContextHelp};
  for (int id : kButtons) {
    if (id == 0) {
      mainBar_->addSeparator();
      continue;
    }
    // A button without its picture means the toolbar's images are missing.
    if (Action(id)->icon().isNull()) return false;
    mainBar_->addAction(Action(id));
  }
  return true;
}

bool CMainFrame::CreateFlashBar() {
  flashBar_ = new CFlashBar(this);
  for (int id : {cmd::kFlashErase, cmd::kFlashSelectFile, cmd::kFlashLoad, cmd::kFlashEraseLoad}) {
    if (Action(id)->icon().isNull()) return false;
  }
  return flashBar_->Create(Action(cmd::kFlashErase), new CFlashFileList(profile_, flashBar_),
                           Action(cmd::kFlashSelectFile), Action(cmd::kFlashLoad),
                           Action(cmd::kFlashEraseLoad));
}

bool CMainFrame::CreateTerminal() {
  edit_ = new CTermiEdit(comm_, profile_, this);
  edit_->SetWindowKeys([](const QKeySequence& keys) { return IsAccelerator(keys); });
  edit_->ApplySettings();
  setCentralWidget(edit_);
  return true;
}

void CMainFrame::StartDisplay() {
  // What the line reported while text came in (errors, a lost device) is
  // looked at once the display thread has shown it and goes to sleep.
  view_ = std::make_unique<GuiTerminalView>(
      *edit_, [this] { UpdateKeyPane(); }, [this] { UpdateCommandUi(); });
  display_ = std::make_unique<DisplayLoop>(comm_, *view_, &logHook_);
  display_->SetBinary(settings_.binaryOutput != 0);
  display_->SetKeyboardFilter(settings_.keyboardFilter != 0);
  timestamps_ =
      profile_.GetProfileIntA(keys::kView, keys::kTimestamps, keys::kTimestampsDefault) != 0;
  display_->SetTimestamps(timestamps_);
  display_->Start();
}

void CMainFrame::CreateFileCommands() {
  // The log file becomes the display path's log through the log hook.
  log_ = std::make_unique<LogCommands>(this, logHook_);
  connect(log_.get(), &LogCommands::StateChanged, this, &CMainFrame::UpdateCommandUi);
  flash_ = std::make_unique<FlashCommands>(service_, ui_, profile_, *flashBar_->FileList(), this);
  transmit_ = std::make_unique<TransmitCommand>(this, service_, ui_);
  script_ = std::make_unique<ScriptCommand>(*this);
}

bool CMainFrame::IsLogOpen() const {
  return log_ && log_->IsOpen();
}

QAction* CMainFrame::Action(int id) const {
  return commands_ ? commands_->Action(id) : nullptr;
}

void CMainFrame::Execute(int id) {
  commands_->Execute(id);
}

void CMainFrame::UpdateCommandUi() {
  if (!edit_) return;
  commands_->Update();
  if (Opening()) return;  // the channel belongs to the open's worker
  powerMenu_->menuAction()->setVisible(comm_.GetPowerSwitch() != nullptr);
  panes_->ShowPort(settings_.comPort, DeviceShown());
  panes_->ShowSettings(settings_.portSettings);
  UpdateKeyPane();
  CloseLostPort();
  ReportLineErrors();
  // The panes may have grown (a device name, other line settings).
  const QSize least = MinimumFrameSize();
  if (isVisible() && least.width() > minimumWidth()) setMinimumSize(least);
}

StationWindow* CMainFrame::ShowStation() {
  if (!station_) {
    // The station never takes the port this window has open.
    station_ = new StationWindow(
        profile_, flashBar_->FileList()->Files(),
        [this] { return comm_.IsPortOpen() ? comm_.DevicePath() : ""; }, this);
    // Beside this window where the screen has room.
    const QRect frame = frameGeometry();
    QPoint at = frame.topRight() + QPoint(8, 0);
    if (const QScreen* screen = this->screen()) {
      const QRect room = screen->availableGeometry();
      if (at.x() + station_->width() > room.right()) {
        at.setX(std::max(room.left(), room.right() - station_->width()));
      }
      at.setY(
          std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - station_->height())));
    }
    station_->move(at);
  }
  station_->show();
  station_->raise();
  station_->activateWindow();
  return station_;
}

void CMainFrame::UpdateKeyPane() {
  if (panes_) panes_->ShowKeyCode(display_ ? display_->KeyCodeText() : std::string());
}

void CMainFrame::SetBinaryOutput(bool on) {
  settings_.binaryOutput = on ? 1 : 0;
  if (display_) display_->SetBinary(on);
}

void CMainFrame::SetKeyboardFilter(bool on) {
  settings_.keyboardFilter = on ? 1 : 0;
  if (display_) display_->SetKeyboardFilter(on);
}

QLabel* CMainFrame::Pane(int index) const {
  return panes_ ? panes_->Pane(index) : nullptr;
}

void CMainFrame::SelectPort(int number) {
  // The dialog offers COM 1 to COM 7; a stored number out of any sane range
  // falls back to COM 1.
  if (number < 1 || number > 255) number = 1;
  settings_.comPort = number;
  comm_.SetPortNumber(static_cast<short>(number));
  if (panes_) panes_->ShowPort(settings_.comPort, DeviceShown());
}

std::string CMainFrame::DeviceShown() const {
  // The device given for the run, else the one the profile maps the number
  // to; a number the profile does not map stays "Com N".
  if (!comm_.DeviceOverride().empty()) return comm_.DeviceOverride();
  return profile_.GetProfileStringA(keys::kPorts, "COM" + std::to_string(settings_.comPort), "");
}

void CMainFrame::SelectPortSettings(const std::string& settings) {
  settings_.portSettings = settings;
  comm_.SetPortSettings(settings);
  if (panes_) panes_->ShowSettings(settings_.portSettings);
}

void CMainFrame::SelectFlowControl(int choice) {
  settings_.flowControl = choice & 3;
  comm_.SetFlowControl(settings_.flowControl);
}

void CMainFrame::Apply(const CommSettings& chosen) {
  SelectFlowControl(chosen.flowControl);
  if (chosen.deviceChanged) comm_.SetDevice(chosen.runDevice);
  SelectPort(chosen.port);
  SelectPortSettings(chosen.line);
  UpdateCommandUi();
}

void CMainFrame::Apply(const OptionsOutcome& outcome) {
  if (const auto& o = outcome.options) {
    if (edit_) {
      edit_->SetLocalEcho(o->localEcho != 0);
      edit_->SetBinaryOutput(o->binaryOutput != 0);
    }
    SetKeyboardFilter(o->keyboardFilter != 0);
    settings_.viewCommErrors = o->viewCommErrors != 0 ? 1 : 0;
    settings_.secureDownload = o->secureDownload != 0 ? 1 : 0;
    SetBinaryOutput(o->binaryOutput != 0);
  }
  if (outcome.upload) settings_.resetAfterUpload = outcome.upload->reset != 0 ? 1 : 0;
  UpdateCommandUi();
}

QString CMainFrame::LineErrorText(unsigned errors, int port) {
  QStringList parts;
  if (errors & kLineErrorFraming) parts << QStringLiteral("framing error");
  if (errors & kLineErrorParity) parts << QStringLiteral("parity error");
  if (errors & kLineErrorOverrun) parts << QStringLiteral("overrun");
  if (errors & kLineErrorBreak) parts << QStringLiteral("break received");
  const unsigned known = kLineErrorFraming | kLineErrorParity | kLineErrorOverrun |
                         kLineErrorBreak | kLineErrorReadFailed;
  if (errors & ~known) parts << QStringLiteral("line error 0x%1").arg(errors & ~known, 0, 16);
  return QStringLiteral("Communication error on Com %1: %2").arg(port).arg(parts.join(", "));
}

void CMainFrame::CloseLostPort() {
  // While a service operation owns the window it meets the loss itself and
  // ends; the port closes on the first update after it.
  if (!isEnabled() || !comm_.IsPortOpen() || !comm_.PortLost()) return;
  comm_.SetPortOpen(false);
  commands_->Update();
}

void CMainFrame::ReportLineErrors() {
  if (reportingErrors_ || !comm_.IsPortOpen()) return;
  // A failed read is reported by the channel itself; the rest are line errors.
  const unsigned errors = comm_.TakeLineErrors() & ~static_cast<unsigned>(kLineErrorReadFailed);
  if (errors == 0 || !settings_.viewCommErrors) return;
  reportingErrors_ = true;  // the box runs its own event loop
  Prompter& prompter = Prompter::Current();
  prompter.Beep(Icon::Exclamation);
  const QString text =
      LineErrorText(errors, settings_.comPort) + QStringLiteral("\nOK to ignore, Cancel to quit");
  if (prompter.Ask(this, text, Buttons::OkCancel, Icon::Exclamation) == Answer::Cancel &&
      comm_.IsPortOpen()) {
    comm_.SetPortOpen(false);
  }
  reportingErrors_ = false;
}

bool CMainFrame::IsOnControlBar(QWidget* widget) const {
  if (!widget || widget->window() != this) return false;
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == mainBar_ || w == flashBar_ || w == statusBar()) return true;
    if (w == this) return widget == this;  // the docking rows around the bars
    // Child controls of a bar (the file list) and every other part of the
    // window keep their own right button.
    if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QMenuBar*>(w)) {
      return false;
    }
  }
  return false;
}

bool CMainFrame::IsOnFlashBar(QObject* object) const {
  for (QObject* o = object; o; o = o->parent()) {
    if (o == flashBar_) return true;
    if (o == this) return false;
  }
  return false;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::RightButton || !watched->isWidgetType() ||
          static_cast<QWidget*>(watched)->window() != this) {
        break;
      }
      // An ignored press travels up to the parents: judge by the widget
      // under the pointer, not by the one the event reached.
      const QPoint global = mouse->globalPosition().toPoint();
      QWidget* target = childAt(mapFromGlobal(global));
      if (IsOnControlBar(target ? target : this)) barMenu_->popup(global);
      break;
    }
    case QEvent::ToolTip:
      // With tool tips off the bars show none; the main toolbar keeps its
      // status-bar prompts, the flash bar loses those too.
      if (!settings_.toolTips && watched->isWidgetType()) {
        QWidget* w = static_cast<QWidget*>(watched);
        if (w->parentWidget() == mainBar_ || IsOnFlashBar(w)) return true;
      }
      break;
    case QEvent::StatusTip:
      if (!settings_.toolTips && watched != flashBar_ && IsOnFlashBar(watched)) return true;
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (panes_) panes_->ShowLockKeys(static_cast<QKeyEvent*>(event));
      break;
    case QEvent::LeaveWhatsThisMode:
      statusBar()->clearMessage();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (edit_) edit_->setFocus();
  // The lock keys may have changed while another window had the keyboard.
  if (panes_ && isActiveWindow()) panes_->ShowLockKeys();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A service operation owns the line and the window while it runs (the
  // window is disabled): it ends through its own Cancel first.
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  // Port Open in progress: it is cancelled, and the window closes once it
  // has ended.
  if (Opening()) {
    closeAfterOpen_ = true;
    opener_->Cancel();
    event->ignore();
    return;
  }
  // Boards still running on the station are cancelled and waited for; the
  // window closes once the station has ended.
  if (station_ && station_->Busy()) {
    connect(station_, &StationWindow::Idle, this, &QWidget::close, Qt::SingleShotConnection);
    station_->close();
    event->ignore();
    return;
  }
  if (comm_.IsPortOpen()) comm_.SetPortOpen(false);
  if (IsLogOpen()) log_->CloseLog();
  SaveWindowState();
  event->accept();
}

void CMainFrame::SaveWindowState() {
  // The bars' layout is saved for the record; every start begins with the
  // standard layout.
  profile_.WriteProfileStringA(keys::kBarStateSection, keys::kBarState,
                               saveState().toBase64().toStdString());
  settings_.WriteAtClose(profile_);
  WindowPlacement::Save(profile_, *this);
  const std::string error = profile_.TakeWriteError();
  if (!error.empty())
    Prompter::Current().Ask(this, ToQString(error), Buttons::Ok, Icon::Exclamation);
}

}  // namespace qel
