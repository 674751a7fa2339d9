#pragma once
// CMainFrame: the program's main window. Owns the serial channel, the
// terminal window, the bars and the display thread; routes every command,
// keeps the enable rules and the status panes current and saves the window
// state at close.

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "gui/app/gui_service_ui.h"
#include "gui/frame/frame_service.h"
#include "gui/terminal/log_hook.h"

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QToolBar;

namespace qel {

class CFlashBar;
class CFlashFileList;
class FlashCommands;
class LogCommands;
class TransmitCommand;
class UploadCommand;
class CTermiEdit;
class GuiTerminalView;
class Profile;

// What the command line adds to the profile for this run.
struct FrameOptions {
  std::string device;  // a device path or "demo"; empty: the port number's device
  int port = 0;        // COM port number for this run; 0: the profile's
};

// A saved window placement: the show command and the window rectangle.
struct Placement {
  int showCommand = 0;
  QRect rect;
};

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // Show commands as stored in "Frame"/"Status".
  static constexpr int kShowNormal = 1;
  static constexpr int kShowMinimized = 2;
  static constexpr int kShowMaximized = 3;
  static constexpr int kIconSize = 32;
  static constexpr int kStatusBarId = 59393;
  static constexpr int kToolBarId = 59392;

  // Reads the saved placement (the pre-create step); Create() builds the rest.
  CMainFrame(Profile& profile, FrameOptions options = {});
  ~CMainFrame() override;

  // The create steps in order. On failure the step's text is shown and
  // false returned; the window must then be destroyed.
  bool Create();
  // Shows the window with the saved show command (or normally).
  void ShowWithCommand();

  // The placement saved in the profile, placed on a screen with the given
  // work area and size so that an icon's worth of it stays visible; none
  // when a key is missing or -1 or the rectangle is empty.
  static std::optional<Placement> SavedPlacement(const Profile& profile, const QRect& workArea,
                                                 const QRect& screen);

  // --- commands ---
  QAction* Action(int id) const;
  // What the command's update rule says now.
  bool RuleAllows(int id) const;
  // Whether the command does something yet.
  bool HasHandler(int id) const;
  // Installs the handler of a command (the later features plug in here).
  void SetHandler(int id, std::function<void()> handler);
  // Runs a command if its rule and handler allow it.
  void Execute(int id);
  // The idle update: enable and tick the commands, refresh the panes and
  // look for line errors to report.
  void UpdateCommandUi();

  // --- what the frame lends the other features ---
  void SelectPort(int number);
  void SelectPortSettings(const std::string& settings);
  // What a service operation borrows from this window: the cancel flag,
  // the terminal-paused flag, the window's enable state, the terminal's
  // focus and the event pump. The calls below forward to it.
  CFrameService& Service() { return service_; }
  // Cancel of a service operation: no-time-out off, cancel flag up, abort
  // the pending read.
  void StopService() { service_.StopService(); }
  // Serves waiting events until the queue is empty or the cancel flag is up.
  void PumpMessagesUntilCancel() { service_.PumpMessagesUntilCancel(); }
  // Sets pane 0 (or another pane) from the string table.
  void SetPaneText(int pane, int stringId, bool updateNow = true);

  // The terminal-paused flag: set while a service command owns the line.
  // Pausing returns once the display thread has stopped taking bytes.
  void SetTerminalPaused(bool paused) { service_.SetTerminalPaused(paused); }
  bool TerminalPaused() const { return service_.TerminalPaused(); }
  // View options of the display path (the Options page updates them).
  void SetBinaryOutput(bool on);
  void SetKeyboardFilter(bool on);
  void SetViewCommErrors(bool on) { viewCommErrors_ = on ? 1 : 0; }
  // Where the shown text is logged (null: no log); see LogHook.
  LogHook& Log() { return logHook_; }
  CQELCOMM& Comm() { return comm_; }
  ServiceUi& Ui() { return ui_; }
  Profile& GetProfile() { return profile_; }
  CTermiEdit* TermiEdit() const { return edit_; }
  DisplayLoop* Display() const { return display_.get(); }
  QToolBar* MainToolBar() const { return mainBar_; }
  CFlashBar* FlashBar() const { return flashBar_; }
  QMenu* BarMenu() const { return barMenu_; }
  // The features behind the File menu's commands (null before Create).
  FlashCommands* Flash() const { return flash_.get(); }
  LogCommands* LogFile() const { return log_.get(); }
  TransmitCommand* Transmit() const { return transmit_.get(); }
  UploadCommand* Upload() const { return upload_.get(); }
  QLabel* Pane(int index) const;
  int ComPort() const { return comPort_; }
  const std::string& PortSettings() const { return portSettings_; }
  std::string KeyCodeText() const;
  bool ViewCommErrors() const { return viewCommErrors_ != 0; }
  bool IsLogOpen() const;
  bool ResetAfterUpload() const { return resetAfterUpload_ != 0; }
  bool SecureDownload() const { return secureDownload_ != 0; }

  // The demo board's power switch; the "Power cycle" command stays disabled
  // until it is set.
  void SetDemoPowerCycle(std::function<void()> powerCycle);

  // The text of a set of line errors (LineError bits) on a port.
  static QString LineErrorText(unsigned errors, int port);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool Fail(const char* text);
  void CreateActions();
  void CreateMenus();
  void ReadSettings();
  bool CreateMainToolBar();
  bool CreateFlashBar();
  bool CreateStatusBar();
  bool CreateTerminal();
  void StartDisplay();
  void CreateFileCommands();
  bool IsOnControlBar(QWidget* widget) const;
  void ToggleBar(QWidget* bar);
  void ReportLineErrors();
  void UpdateKeyPane();
  void UpdateLockPanes(const QKeyEvent* key);
  void SetPane(int index, const QString& text, const QString& sizing);
  void SaveWindowState();

  Profile& profile_;
  FrameOptions options_;
  GuiServiceUi ui_;
  CQELCOMM comm_;
  CFrameService service_;

  // Settings read at creation.
  int viewCommErrors_ = 0;
  int secureDownload_ = 0;
  std::string portSettings_;
  int comPort_ = 1;
  uint16_t outBufSize_ = 1031;
  int color_ = 1;
  int toolTips_ = 1;
  int ansiOff_ = 0;
  int binaryOutput_ = 0;
  int keyboardFilter_ = 1;
  int cmdOutput_ = 0;
  int viewCursor_ = 0;
  int resetAfterUpload_ = 0;

  std::optional<Placement> placement_;
  std::map<int, QAction*> actions_;
  std::map<int, std::function<void()>> handlers_;
  QToolBar* mainBar_ = nullptr;
  CFlashBar* flashBar_ = nullptr;
  QMenu* barMenu_ = nullptr;
  std::array<QLabel*, 6> panes_{};
  CTermiEdit* edit_ = nullptr;
  std::unique_ptr<GuiTerminalView> view_;
  LogHook logHook_;
  std::unique_ptr<DisplayLoop> display_;
  std::unique_ptr<LogCommands> log_;
  std::unique_ptr<FlashCommands> flash_;
  std::unique_ptr<TransmitCommand> transmit_;
  std::unique_ptr<UploadCommand> upload_;
  QTimer idleTimer_;
  bool reportingErrors_ = false;
  std::function<void()> demoPowerCycle_;
};

}  // namespace qel
