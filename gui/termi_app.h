#pragma once
// CTermiApp: the application. Reads the command line, opens the profile,
// creates and shows the main window.

#include <QApplication>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qel {

class CMainFrame;
class Profile;
class StopSignal;

// The command line of qelterm.
struct AppOptions {
  std::string device;   // --device PATH (or "demo")
  int port = 0;         // --port N, 0 when not given
  std::string profile;  // --profile FILE, empty for the default file
  // --station: the station window in front, started with the stored
  // settings and what these options give for this run.
  bool station = false;
  std::vector<std::string> watches;  // --watch PATTERN (repeatable); none: the stored ports
  std::string operation;             // --operation erase|load|erase-load|reset
  std::string file;                  // --file FILE
  std::string results;               // --results URL, kept in the station's settings
  std::string script;                // --script FILE: run on every board instead of an operation
};

class CTermiApp : public QApplication {
  Q_OBJECT

 public:
  CTermiApp(int& argc, char** argv);
  ~CTermiApp() override;

  // Parses the arguments. Returns the options, or an exit code after the
  // help, the version or a usage error has been printed (0 or 2).
  static std::variant<AppOptions, int> ParseCommandLine(const QStringList& arguments);

  // Start-up: open the profile, create and show the main window. Returns
  // true to run the event loop, false when the window could not be created.
  bool InitInstance(const AppOptions& options);

  CMainFrame* MainFrame() const { return frame_.get(); }

 private:
  // --station: the station window in front, started.
  void StartStation(const AppOptions& options);

  std::unique_ptr<Profile> profile_;
  std::unique_ptr<CMainFrame> frame_;
  StopSignal* stopSignal_ = nullptr;
};

}  // namespace qel
