#pragma once
// Run Script...: runs a Lua script (core/script) on the open port, as
// `qelterm-cli run` does, from the window. The script runs on a worker
// thread while the window is disabled and the display thread paused: the
// board's text goes through the terminal's display steps to the terminal
// window (and the log), the script's log lines ("[name] text") follow on a
// line of their own, and a busy window shows what runs with its Cancel
// (Escape too), which stops the script at once, also inside a wait or an
// operation. At the end the script's exit status and the line that tells
// why it failed or stopped are shown in a box and in the first status pane.
//
// The scripts run last are kept in the profile (RecentScripts) and offered
// in the File menu's Recent Scripts.
// Without Lua in the build, the command says so.

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app/service_ui.h"
#include "gui/app/recent_scripts.h"
#include "gui/terminal/file_chooser.h"

namespace qel {

class CMainFrame;
class Profile;

class ScriptCommand {
 public:
  // What a script's end is shown as.
  struct Result {
    bool ran = false;  // false: nothing ran (no port, no file, no Lua)
    int status = 0;    // the script's exit status
    QString text;      // the box's text: the status and, after a failure, why
  };

  explicit ScriptCommand(CMainFrame& frame);

  // The command's handler: the file dialog, then RunFile.
  Result Run();
  // Runs the script at `path` on the open port and shows how it ended.
  Result RunFile(const QString& path);

  // Replaces the file dialog (tests).
  void SetChooser(FileChooser::Function chooser) { chooser_ = std::move(chooser); }
  static OpenFileRequest Request();
  // Whether this build runs scripts (Lua).
  static bool Available();

 private:
  CMainFrame& frame_;
  FileChooser::Function chooser_;
  // What the channel tells while a script runs goes through a filter made
  // for the channel's own user interface (the key). The filters stay as
  // long as the command: the channel's reader may still be telling through
  // one when a run ends.
  std::vector<std::pair<ServiceUi*, std::unique_ptr<ServiceUi>>> channelFilters_;
};

}  // namespace qel
