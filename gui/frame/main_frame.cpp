#include "gui/frame/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QWhatsThis>
#include <algorithm>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "gui/app/prompter.h"
#include "gui/flash/flash_commands.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/upload_command.h"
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

constexpr int kIdleUpdateMs = 100;
constexpr int kPaneMargin = 12;  // pixels around a pane's text

QString FromStd(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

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
      ui_(this, [this](const QString& text) { SetPane(0, text, QString()); }),
      comm_(profile, ui_),
      service_(*this, comm_) {
  InitIconResources();
  // The Cancel of the busy and progress windows.
  ui_.SetStopService([this] { service_.StopService(); });
  // Pre-create: the saved placement, if complete.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen)
    placement_ = SavedPlacement(profile_, screen->availableGeometry(), screen->geometry());
  if (placement_) {
    setGeometry(placement_->rect);
  } else {
    resize(800, 520);  // the platform places it
  }
}

CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  idleTimer_.stop();
  // Release a display thread waiting for this window, then wait for it.
  if (view_) view_->Cancel();
  if (display_) display_->Stop();
  display_.reset();
  view_.reset();
  if (comm_.IsPortOpen()) comm_.SetPortOpen(false);
}

std::optional<Placement> CMainFrame::SavedPlacement(const Profile& profile, const QRect& workArea,
                                                    const QRect& screen) {
  static constexpr const char* kKeys[] = {"Status", "Top", "Left", "Bottom", "Right"};
  int values[5] = {};
  for (int i = 0; i < 5; ++i) {
    values[i] = profile.GetProfileIntA("Frame", kKeys[i], -1);
    if (values[i] == -1) return std::nullopt;
  }
  const int top = values[1], left = values[2], bottom = values[3], right = values[4];
  const long long width = static_cast<long long>(right) - left;
  const long long height = static_cast<long long>(bottom) - top;
  // An empty or absurd rectangle is no placement.
  if (width <= 0 || height <= 0 || width > 100000 || height > 100000) return std::nullopt;
  long long x = static_cast<long long>(left) + workArea.left();
  long long y = static_cast<long long>(top) + workArea.top();
  // Keep at least an icon's worth of the window on the screen.
  x = std::min<long long>(x, screen.left() + screen.width() - kIconSize);
  y = std::min<long long>(y, screen.top() + screen.height() - kIconSize);
  x = std::max<long long>(x, screen.left() - width + kIconSize);
  y = std::max<long long>(y, screen.top());
  Placement placement;
  placement.showCommand = values[0];
  placement.rect = QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                         static_cast<int>(height));
  return placement;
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
  CreateActions();
  CreateMenus();
  // 2. Settings.
  ReadSettings();
  // 3.-5. Bars.
  if (!CreateMainToolBar()) return Fail("Failed to create toolbar\n");
  if (!CreateFlashBar()) return Fail("Failed to create flashbar\n");
  if (!CreateStatusBar()) return Fail("Failed to create status bar\n");
  // 6. Docking: the main toolbar on the top row, the flash bar to its right.
  addToolBar(Qt::TopToolBarArea, mainBar_);
  addToolBar(Qt::TopToolBarArea, flashBar_);
  // 7.-10. The channel.
  SelectPortSettings(profile_.GetProfileStringA("Termi", "PortSettings", "9600,n,8,1"));
  SelectPort(options_.port > 0 ? options_.port : profile_.GetProfileIntA("Termi", "ComPort", 1));
  outBufSize_ = static_cast<uint16_t>(profile_.GetProfileIntA("Termi", "OutBufSize", 1031));
  comm_.SetOutBufSize(outBufSize_);
  comm_.SetFlowControl(0);
  if (!options_.device.empty()) comm_.SetDevice(options_.device);
  // 11. The terminal window.
  if (!CreateTerminal()) return Fail("Failed to create edit control\n");
  // 12. The display thread, the File menu's features and the idle update.
  StartDisplay();
  CreateFileCommands();
  qApp->installEventFilter(this);
  connect(&idleTimer_, &QTimer::timeout, this, &CMainFrame::UpdateCommandUi);
  idleTimer_.start(kIdleUpdateMs);
  UpdateCommandUi();
  return true;
}

void CMainFrame::ShowWithCommand() {
  const int command = placement_ ? placement_->showCommand : kShowNormal;
  if (command == kShowMaximized) {
    showMaximized();
  } else if (command == kShowMinimized) {
    showMinimized();
  } else {
    show();
  }
}

void CMainFrame::CreateActions() {
  for (const CommandInfo& info : Commands()) {
    auto* action = new QAction(FromStd(info.menuText), this);
    action->setObjectName(CommandObjectName(info.id));
    if (!info.prompt.empty()) {
      action->setStatusTip(PromptOf(info.prompt));
      action->setToolTip(ToolTipOf(info.prompt));
    }
    action->setCheckable(info.checkable);
    const int id = info.id;
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    addAction(action);  // shortcuts work wherever the action is shown
    actions_[id] = action;
  }
  // Accelerator table 128: keys of commands join their action; the others
  // are bound to commands nobody handles, so they do nothing and never
  // reach the terminal window.
  std::map<int, QList<QKeySequence>> keys;
  for (const Accelerator& a : Accelerators()) keys[a.command].append(a.keys);
  for (auto& [id, sequences] : keys) {
    QAction* action = Action(id);
    if (!action) {
      action = new QAction(this);
      action->setObjectName(CommandObjectName(id));
      addAction(action);
      actions_[id] = action;
    }
    action->setShortcuts(sequences);
    action->setShortcutContext(Qt::WindowShortcut);
  }

  auto* style = QApplication::style();
  Action(cmd::kOpenLog)->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
  Action(cmd::kCloseLog)->setIcon(style->standardIcon(QStyle::SP_DialogCloseButton));
  Action(cmd::kTransmit)->setIcon(ResourceIcon("transmit"));
  Action(cmd::kPortOpen)->setIcon(ResourceIcon("port_open"));
  Action(cmd::kPortClose)->setIcon(ResourceIcon("port_close"));
  Action(cmd::kUpload)->setIcon(ResourceIcon("upload"));
  Action(cmd::kAbout)->setIcon(style->standardIcon(QStyle::SP_MessageBoxInformation));
  Action(cmd::kContextHelp)->setIcon(style->standardIcon(QStyle::SP_TitleBarContextHelpButton));
  Action(cmd::kFlashErase)->setIcon(ResourceIcon("flash_erase"));
  Action(cmd::kFlashSelectFile)->setIcon(style->standardIcon(QStyle::SP_DirOpenIcon));
  Action(cmd::kFlashLoad)->setIcon(ResourceIcon("flash_load"));
  Action(cmd::kFlashEraseLoad)->setIcon(ResourceIcon("flash_erase_load"));

  // The handlers this window has itself; the other commands get theirs
  // from the features that implement them.
  SetHandler(cmd::kExit, [this] { close(); });
  SetHandler(cmd::kViewToolbar, [this] { ToggleBar(mainBar_); });
  SetHandler(cmd::kViewFlashBar, [this] { ToggleBar(flashBar_); });
  SetHandler(cmd::kViewStatusBar, [this] { ToggleBar(statusBar()); });
  SetHandler(cmd::kClearAll, [this] { edit_->Clear(); });
  SetHandler(cmd::kPortOpen, [this] {
    comm_.SetPortOpen(true);
    if (display_) display_->Wake();
  });
  SetHandler(cmd::kPortClose, [this] { comm_.SetPortOpen(false); });
  SetHandler(cmd::kContextHelp, [this] {
    statusBar()->showMessage(QStringLiteral("Select object to get help"));
    QWhatsThis::enterWhatsThisMode();
  });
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
  add(bar->addMenu(QStringLiteral("&File")),
      {cmd::kOpenLog, cmd::kCloseLog, cmd::kTransmit, 0, cmd::kFlashErase, cmd::kFlashSelectFile,
       cmd::kFlashLoad, cmd::kFlashEraseLoad, 0, cmd::kUpload, cmd::kSystemReset, 0, cmd::kExit});
  add(bar->addMenu(QStringLiteral("&View")),
      {cmd::kViewToolbar, cmd::kViewFlashBar, cmd::kViewStatusBar, 0, cmd::kClearAll,
       cmd::kOptions});
  add(bar->addMenu(QStringLiteral("&Port")), {cmd::kPortOpen, cmd::kPortClose, cmd::kPortSettings});
  add(bar->addMenu(QStringLiteral("&Help")), {cmd::kHelpContents, 0, cmd::kAbout});

  if (options_.device == "demo") {
    QMenu* demo = bar->addMenu(QStringLiteral("&Demo board"));
    auto* power = new QAction(QStringLiteral("&Power cycle"), this);
    power->setObjectName(CommandObjectName(cmd::kDemoPowerCycle));
    power->setStatusTip(QStringLiteral("Switch the demo board off and on again"));
    connect(power, &QAction::triggered, this, [this] { Execute(cmd::kDemoPowerCycle); });
    actions_[cmd::kDemoPowerCycle] = power;
    demo->addAction(power);
    connect(demo, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
  }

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

void CMainFrame::ReadSettings() {
  auto flag = [this](const char* section, const char* key, int def) {
    return profile_.GetProfileIntA(section, key, def) != 0 ? 1 : 0;
  };
  color_ = flag("General", "Color", 1);
  toolTips_ = flag("General", "ToolTips", 1);
  keyboardFilter_ = flag("View", "CatchKeyb", 1);
  viewCommErrors_ = flag("View", "ViewError", 0);
  secureDownload_ = flag("Termi", "SecureDownload", 0);
  binaryOutput_ = profile_.GetProfileIntA("View", "BinaryOutput", 0);
  ansiOff_ = profile_.GetProfileIntA("View", "AnsiOff", 0);
  viewCursor_ = flag("UpLoad", "ViewCursor", 0);
  cmdOutput_ = flag("Termi", "CmdOutput", 0);
  resetAfterUpload_ = flag("UpLoad", "Reset", 0);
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

bool CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(CommandObjectName(kStatusBarId));
  static constexpr const char* kInitial[] = {"Ready", "PORT", "SETTINGS", "KEY", "CAP", "NUM"};
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel(QString::fromLatin1(kInitial[i]), bar);
    label->setObjectName(QStringLiteral("pane%1").arg(i));
    if (i == 0) {
      bar->addWidget(label, 1);
    } else {
      label->setAlignment(Qt::AlignCenter);
      label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      bar->addPermanentWidget(label);
      SetPane(i, label->text(), label->text());
    }
    panes_[static_cast<size_t>(i)] = label;
  }
  // The lock keys' state is not known on every platform: the panes stay
  // empty until a key event tells it.
  SetPane(4, QString(), QStringLiteral("CAP"));
  SetPane(5, QString(), QStringLiteral("NUM"));
  return true;
}

bool CMainFrame::CreateTerminal() {
  edit_ = new CTermiEdit(comm_, profile_, this);
  edit_->ApplySettings();
  setCentralWidget(edit_);
  return true;
}

void CMainFrame::StartDisplay() {
  view_ = std::make_unique<GuiTerminalView>(*edit_, [this] { UpdateKeyPane(); });
  display_ = std::make_unique<DisplayLoop>(comm_, *view_, &logHook_);
  display_->SetBinary(binaryOutput_ != 0);
  display_->SetKeyboardFilter(keyboardFilter_ != 0);
  display_->Start();
}

void CMainFrame::CreateFileCommands() {
  // The log file becomes the display path's log through Log().
  log_ = std::make_unique<LogCommands>(this, logHook_);
  connect(log_.get(), &LogCommands::StateChanged, this, &CMainFrame::UpdateCommandUi);
  flash_ = std::make_unique<FlashCommands>(service_, ui_, profile_, *flashBar_->FileList(), this);
  transmit_ = std::make_unique<TransmitCommand>(this, service_, ui_);

  SetHandler(cmd::kOpenLog, [this] { log_->OpenLog(); });
  SetHandler(cmd::kCloseLog, [this] { log_->CloseLog(); });
  SetHandler(cmd::kTransmit, [this] { transmit_->Run(); });
  SetHandler(cmd::kFlashErase, [this] { flash_->FlashErase(); });
  SetHandler(cmd::kFlashLoad, [this] { flash_->FlashLoad(); });
  SetHandler(cmd::kFlashEraseLoad, [this] { flash_->EraseAndLoad(); });
  SetHandler(cmd::kFlashSelectFile, [this] { flashBar_->FileList()->SelectFile(); });
  SetHandler(cmd::kSystemReset, [this] { flash_->SystemReset(); });
  upload_ = std::make_unique<UploadCommand>(
      service_, ui_, profile_, [this] { return ResetAfterUpload(); }, this);
  SetHandler(cmd::kUpload, [this] { upload_->Run(); });
  if (demoPowerCycle_) flash_->SetPowerCycle(demoPowerCycle_);
}

bool CMainFrame::IsLogOpen() const {
  return log_ && log_->IsOpen();
}

QAction* CMainFrame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

bool CMainFrame::RuleAllows(int id) const {
  const CommandInfo* info = FindCommand(id);
  if (!info) return true;
  switch (info->rule) {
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
  }
  return true;
}

bool CMainFrame::HasHandler(int id) const {
  return handlers_.count(id) != 0;
}

void CMainFrame::SetHandler(int id, std::function<void()> handler) {
  if (handler) {
    handlers_[id] = std::move(handler);
  } else {
    handlers_.erase(id);
  }
}

void CMainFrame::Execute(int id) {
  // The rule is checked again: the state may have changed since the last
  // idle update. A disabled window (a service operation runs) takes no
  // command, not even from a key that reached it.
  if (!isEnabled() || !RuleAllows(id) || !HasHandler(id)) return;
  auto handler = handlers_[id];  // a handler may replace itself
  handler();
  UpdateCommandUi();
}

void CMainFrame::SetDemoPowerCycle(std::function<void()> powerCycle) {
  if (!Action(cmd::kDemoPowerCycle)) return;
  demoPowerCycle_ = powerCycle;
  // The reset dialog offers the same switch while the window is disabled.
  if (flash_) flash_->SetPowerCycle(powerCycle);
  SetHandler(cmd::kDemoPowerCycle, std::move(powerCycle));
}

void CMainFrame::UpdateCommandUi() {
  if (!edit_) return;
  for (auto& [id, action] : actions_) {
    const CommandInfo* info = FindCommand(id);
    if (!info && id != cmd::kDemoPowerCycle) continue;  // accelerator-only ids stay enabled
    action->setEnabled(RuleAllows(id) && HasHandler(id));
  }
  Action(cmd::kViewToolbar)->setChecked(!mainBar_->isHidden());
  Action(cmd::kViewFlashBar)->setChecked(!flashBar_->isHidden());
  Action(cmd::kViewStatusBar)->setChecked(!statusBar()->isHidden());

  SetPane(1, QStringLiteral("Com %1").arg(comPort_), QString());
  SetPane(2, FromStd(portSettings_), QString());
  UpdateKeyPane();
  ReportLineErrors();
}

void CMainFrame::UpdateKeyPane() {
  const QString key = FromStd(KeyCodeText());
  SetPane(3, key, key.isEmpty() ? QStringLiteral("-----") : QString());
}

std::string CMainFrame::KeyCodeText() const {
  return display_ ? display_->KeyCodeText() : std::string();
}

void CMainFrame::SetBinaryOutput(bool on) {
  binaryOutput_ = on ? 1 : 0;
  if (display_) display_->SetBinary(on);
}

void CMainFrame::SetKeyboardFilter(bool on) {
  keyboardFilter_ = on ? 1 : 0;
  if (display_) display_->SetKeyboardFilter(on);
}

QLabel* CMainFrame::Pane(int index) const {
  if (index < 0 || index >= static_cast<int>(panes_.size())) return nullptr;
  return panes_[static_cast<size_t>(index)];
}

void CMainFrame::SetPane(int index, const QString& text, const QString& sizing) {
  QLabel* label = Pane(index);
  if (!label) return;
  if (label->text() != text) label->setText(text);
  if (index == 0) return;  // pane 0 stretches
  const QString& measure = sizing.isEmpty() ? text : sizing;
  const int width = label->fontMetrics().horizontalAdvance(measure) + kPaneMargin;
  if (label->width() != width || label->minimumWidth() != width) label->setFixedWidth(width);
}

void CMainFrame::SetPaneText(int pane, int stringId, bool updateNow) {
  SetPane(pane, FromStd(LoadString(stringId)), QString());
  if (updateNow && Pane(pane)) Pane(pane)->repaint();
}

void CMainFrame::SelectPort(int number) {
  // The dialog offers COM 1 to COM 7; a stored number out of any sane range
  // falls back to COM 1.
  if (number < 1 || number > 255) number = 1;
  comPort_ = number;
  comm_.SetPortNumber(static_cast<short>(number));
}

void CMainFrame::SelectPortSettings(const std::string& settings) {
  portSettings_ = settings;
  comm_.SetPortSettings(settings);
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

void CMainFrame::ReportLineErrors() {
  if (reportingErrors_ || !comm_.IsPortOpen()) return;
  // A failed read is reported by the channel itself; the rest are line errors.
  const unsigned errors = comm_.TakeLineErrors() & ~static_cast<unsigned>(kLineErrorReadFailed);
  if (errors == 0 || !viewCommErrors_) return;
  reportingErrors_ = true;  // the box runs its own event loop
  Prompter& prompter = Prompter::Current();
  prompter.Beep(Icon::Exclamation);
  const QString text =
      LineErrorText(errors, comPort_) + QStringLiteral("\nOK to ignore, Cancel to quit");
  if (prompter.Ask(this, text, Buttons::OkCancel, Icon::Exclamation) == Answer::Cancel &&
      comm_.IsPortOpen()) {
    comm_.SetPortOpen(false);
  }
  reportingErrors_ = false;
}

void CMainFrame::ToggleBar(QWidget* bar) {
  if (bar) bar->setVisible(bar->isHidden());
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
      if (!toolTips_ && watched->isWidgetType()) {
        QWidget* w = static_cast<QWidget*>(watched);
        if (w->parentWidget() == mainBar_ || w->parentWidget() == flashBar_) return true;
      }
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      UpdateLockPanes(static_cast<QKeyEvent*>(event));
      break;
    case QEvent::LeaveWhatsThisMode:
      statusBar()->clearMessage();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::UpdateLockPanes(const QKeyEvent* key) {
  // Only the X11 key state carries the lock keys (Lock and Mod2); elsewhere
  // the panes stay empty rather than show a guess.
  static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!x11) return;
  const quint32 state = key->nativeModifiers();
  SetPane(4, (state & 0x02) ? QStringLiteral("CAP") : QString(), QStringLiteral("CAP"));
  SetPane(5, (state & 0x10) ? QStringLiteral("NUM") : QString(), QStringLiteral("NUM"));
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && edit_) edit_->setFocus();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A service operation owns the line and the window while it runs (the
  // window is disabled): it ends through its own Cancel first.
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  if (comm_.IsPortOpen()) comm_.SetPortOpen(false);
  // The log file is closed by its own feature, through the close handler
  // it installs for the "&Close Log File" command.
  if (IsLogOpen() && HasHandler(cmd::kCloseLog)) handlers_[cmd::kCloseLog]();
  SaveWindowState();
  event->accept();
}

void CMainFrame::SaveWindowState() {
  // The bars' layout is saved for the record; every start begins with the
  // standard layout.
  profile_.WriteProfileStringA("General-Summary", "BarState", saveState().toBase64().toStdString());
  profile_.WriteProfileInt("General", "Color", color_ ? 1 : 0);
  profile_.WriteProfileInt("General", "ToolTips", toolTips_ ? 1 : 0);

  const QRect normal = normalGeometry();
  QScreen* screen = this->screen();
  if (!normal.isValid() || !screen) return;  // no placement to save
  const QRect work = screen->availableGeometry();
  int status = kShowNormal;
  if (isMinimized()) {
    status = kShowMinimized;
  } else if (isMaximized()) {
    status = kShowMaximized;
  }
  profile_.WriteProfileInt("Frame", "Status", status);
  profile_.WriteProfileInt("Frame", "Top", normal.top() - work.top());
  profile_.WriteProfileInt("Frame", "Left", normal.left() - work.left());
  profile_.WriteProfileInt("Frame", "Bottom", normal.top() + normal.height() - work.top());
  profile_.WriteProfileInt("Frame", "Right", normal.left() + normal.width() - work.left());
  const std::string error = profile_.TakeWriteError();
  if (!error.empty()) Prompter::Current().Ask(this, FromStd(error), Buttons::Ok, Icon::Exclamation);
}

}  // namespace qel
