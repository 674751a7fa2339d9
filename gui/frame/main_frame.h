#pragma once
// CMainFrame: the program's main window. Owns the serial channel, the
// terminal window, the bars and the display thread, and routes every command.
// The work is done by its parts: the command table and its router (actions,
// keys, handlers, enable rules), the status panes, the window placement and
// the live copies of the settings.
//
// Every command is a row of the command table (gui/frame/command_table.cpp);
// the table reaches the parts a command runs on as the window's friend.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "gui/flash/gui_service_ui.h"
#include "gui/frame/frame_service.h"
#include "gui/frame/frame_settings.h"
#include "gui/frame/window_placement.h"
#include "gui/terminal/log_hook.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace qel {

class CFlashBar;
class CommandRouter;
class PortOpener;
class ScriptCommand;
class FlashCommands;
class LogCommands;
class TransmitCommand;
class CTermiEdit;
class GuiTerminalView;
class Profile;
class StationWindow;
class StatusPanes;
struct CommSettings;
struct OptionsOutcome;
enum class EnableRule;

// What the command line adds to the profile for this run.
struct FrameOptions {
  std::string device;  // a device path or a registered device; empty: the port number's
  int port = 0;        // COM port number for this run; 0: the profile's
};

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kStatusBarId = 59393;
  static constexpr int kToolBarId = 59392;

  // Reads the saved placement (the pre-create step); Create() builds the rest.
  CMainFrame(Profile& profile, FrameOptions options = {});
  ~CMainFrame() override;

  // The create steps in order. On failure the step's text is shown and
  // false returned; the window must then be destroyed.
  bool Create();
  // Shows the window with the saved show command (or normally), its saved
  // rectangle fitted to the screens there are, and not below the least size
  // that shows the bars and status panes whole.
  void ShowWithCommand();
  QSize MinimumFrameSize() const;

  // --- commands ---
  QAction* Action(int id) const;
  // Runs a command if its rule and handler allow it.
  void Execute(int id);
  // Enables and ticks the commands, refreshes the panes, closes a lost port
  // and reports line errors, as things stand now. Runs when what it shows
  // changes: after every command, when a log opens or closes, when a bar is
  // shown or hidden, before a menu opens and after the display thread has
  // shown what arrived and goes to sleep. Nothing runs it on a timer.
  void UpdateCommandUi();

  // --- what the frame lends the other features ---
  // The live copies of the settings (see FrameSettings). Only the window
  // changes them: through SelectPort and Apply.
  const FrameSettings& Settings() const { return settings_; }
  // Stores the port number and passes it to the channel (the settings
  // dialog's port list is followed at once).
  void SelectPort(int number);
  // The one place the window takes over the communication settings chosen:
  // the flow control, the device given for this run (dropped when the chosen
  // port's device was edited), the port number and line settings.
  void Apply(const CommSettings& chosen);
  // The one place the window takes over what the settings sheet stores: the
  // terminal's echo and hex view, the display's filter and hex view, the
  // line-error report, the secure download and the reset after an upload.
  void Apply(const OptionsOutcome& outcome);
  // What a service operation borrows from this window: the cancel flag,
  // the terminal-paused flag, the window's enable state, the terminal's
  // focus and the event pump.
  CFrameService& Service() { return service_; }
  QLabel* Pane(int index) const;

  // Where the shown text is logged (null target: no log); see LogHook.
  LogHook& Log() { return logHook_; }
  CQELCOMM& Comm() { return comm_; }
  ServiceUi& Ui() { return ui_; }
  Profile& GetProfile() { return profile_; }
  CTermiEdit* TermiEdit() const { return edit_; }
  DisplayLoop* Display() const { return display_.get(); }
  CFlashBar* FlashBar() const { return flashBar_; }
  // The features behind the File menu's log and transmit commands (null
  // before Create).
  LogCommands* LogFile() const { return log_.get(); }
  TransmitCommand* Transmit() const { return transmit_.get(); }
  // Port Open's worker and busy window (see PortOpener); while it opens,
  // the window leaves the channel alone.
  PortOpener* Opener() const { return opener_.get(); }
  // The station window (File > Production...), made on first use and shown
  // beside this window, in front.
  StationWindow* ShowStation();
  StationWindow* Station() const { return station_; }
  // Run Script... (null before Create).
  ScriptCommand* Script() const { return script_.get(); }
  // The terminal window as the display thread sees it (null before Create).
  GuiTerminalView* View() const { return view_.get(); }
  // View > Timestamps: each received line starts with the local time; the
  // choice is stored in the profile ("View"/"Timestamps").
  void SetTimestamps(bool on);
  bool Timestamps() const { return timestamps_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend struct FrameCommandTable;

  bool Fail(const char* text);
  bool IsLogOpen() const;
  void SelectPortSettings(const std::string& settings);
  // What the port pane names: the device in use when it is not the
  // system's default for the port number.
  std::string DeviceShown() const;
  void SelectFlowControl(int choice);
  // View options of the display path.
  void SetBinaryOutput(bool on);
  void SetKeyboardFilter(bool on);
  bool RuleAllows(EnableRule rule) const;
  void CreateCommands();
  void CreateMenus();
  // The File menu's Recent Scripts, from the profile as the menu opens.
  void FillRecentScripts();
  void CreatePowerSwitchMenu();
  bool CreateMainToolBar();
  bool CreateFlashBar();
  bool CreateTerminal();
  void StartDisplay();
  void CreateFileCommands();
  bool IsOnControlBar(QWidget* widget) const;
  bool IsOnFlashBar(QObject* object) const;
  // The text of a set of line errors (LineError bits) on a port.
  static QString LineErrorText(unsigned errors, int port);
  void ReportLineErrors();
  // Closes a port whose device went away (the channel has told the user), so
  // that Port Open can try again once the device is back.
  void CloseLostPort();
  void UpdateKeyPane();
  void SaveWindowState();
  // Port Open: the channel opens on a worker while the window stays live.
  void OpenPort();
  bool Opening() const;

  Profile& profile_;
  FrameOptions options_;
  GuiServiceUi ui_;
  CQELCOMM comm_;
  CFrameService service_;
  FrameSettings settings_;
  std::optional<Placement> placement_;

  CommandRouter* commands_ = nullptr;
  std::unique_ptr<StatusPanes> panes_;
  QToolBar* mainBar_ = nullptr;
  CFlashBar* flashBar_ = nullptr;
  QMenu* barMenu_ = nullptr;
  QMenu* powerMenu_ = nullptr;
  CTermiEdit* edit_ = nullptr;
  std::unique_ptr<GuiTerminalView> view_;
  LogHook logHook_;
  std::unique_ptr<DisplayLoop> display_;
  std::unique_ptr<LogCommands> log_;
  std::unique_ptr<FlashCommands> flash_;
  std::unique_ptr<TransmitCommand> transmit_;
  std::unique_ptr<PortOpener> opener_;
  StationWindow* station_ = nullptr;  // a child window, made on first use
  std::unique_ptr<ScriptCommand> script_;
  QMenu* recentScripts_ = nullptr;
  bool timestamps_ = false;
  bool reportingErrors_ = false;
  bool closeAfterOpen_ = false;  // the window was closed during Port Open
};

}  // namespace qel
