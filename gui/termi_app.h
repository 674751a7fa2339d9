#pragma once
// CTermiApp: the application. Reads the command line, opens the profile,
// creates and shows the main window.

#include <QApplication>
#include <memory>
#include <string>
#include <variant>

namespace qel {

class CMainFrame;
class Profile;

// The command line of qelterm.
struct AppOptions {
  std::string device;   // --device PATH (or "demo")
  int port = 0;         // --port N, 0 when not given
  std::string profile;  // --profile FILE, empty for the default file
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
  std::unique_ptr<Profile> profile_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace qel
