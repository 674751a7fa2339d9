#pragma once
// The station window: the same operation on many boards at once, beside the
// terminal window. Its first tab chooses the operation, the file (the flash
// bar's recent files, or one browsed for) and the boards (ticked ports of
// the system, devices typed such as tcp:// and rfc2217:// servers, or a
// pattern that every new device is matched against), and shows one tile per
// board with totals across the top. Further tabs (a results view) can be
// added beside it.
//
// The work is the core station's (StationRun): the window never drives a
// board itself. Questions are answered as the window's setting says, never
// by a box per board. Stop cancels every board; closing the window while
// boards run cancels them and waits, with the window live but busy, until
// they have ended (Idle). The terminal window's open port is never used.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/line/station.h"
#include "core/results/recorder.h"
#include "gui/station/station_options.h"
#include "gui/station/station_run.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace qel {

class BoardTile;
class Profile;
class RecentFiles;
class ResultsView;

// A port the window offers to tick.
struct StationPort {
  std::string path;
  std::string description;   // driver, USB names
  std::string serialNumber;  // the USB serial, shown on the board's tile
};

class StationWindow : public QWidget {
  Q_OBJECT

 public:
  // The device the terminal window has open, empty while its port is closed.
  using TerminalDevice = std::function<std::string()>;
  // The ports of the system (core's enumerator unless replaced).
  using PortSource = std::function<std::vector<StationPort>()>;
  // The file dialog: parent, folder to start in; the chosen path or empty.
  using FileChooser = std::function<QString(QWidget* parent, const QString& folder)>;

  StationWindow(Profile& profile, RecentFiles& recentFiles, TerminalDevice terminalDevice,
                QWidget* parent = nullptr);
  ~StationWindow() override;

  // Shows these options in the fields (the ports list is refreshed).
  void SetOptions(const StationOptions& options);
  // What the fields say now.
  StationOptions Options() const;
  // Starts a run with what the fields say. `remember`: the fields are stored
  // in the profile's [Station] section (a start from the window; the command
  // line's start is for once). False, with the reason in the window, when
  // nothing was started.
  bool Start(bool remember = true);
  // Cancels every board (and a pattern's watch).
  void StopAll();
  // True while boards run or a run ends.
  bool Busy() const { return !runs_.empty(); }
  // Another tab beside the station's own (a results view); the window owns it.
  void AddPage(QWidget* page, const QString& title);
  // The results store's address the station was given (--results), or empty.
  const std::string& ResultsUrl() const { return results_; }
  // The store the records go to and the Results tab reads: --results, else
  // the profile's [Results] Store=, else the default store.
  std::string StoreLocation() const;
  // The Results tab.
  ResultsView* Results() const { return resultsView_; }

  // At most this many tiles are kept: a new board's tile takes the place
  // of the oldest ended one (a station that runs all day on boards with
  // names of their own). Boards that run are always shown.
  static constexpr size_t kDefaultTileLimit = 64;
  void SetTileLimit(size_t limit);

  // For tests and the benchmark.
  void SetPortSource(PortSource source);
  void SetFileChooser(FileChooser chooser);
  void SetScriptChooser(FileChooser chooser);
  void RefreshPorts();
  std::vector<BoardTile*> Tiles() const;
  BoardTile* TileOf(const std::string& device) const;
  QString StatusText() const;
  QString TotalsText() const;
  struct Totals {
    int done = 0;
    int failed = 0;
    int cancelled = 0;
    int running = 0;
  };
  Totals Counts() const;

 signals:
  // The last run has ended (after Stop, a close, or on its own).
  void Idle();
  // A board has ended (done, failed or cancelled), once each, with the
  // header of its run (operation, file, SHA-256): what a record of it needs.
  void BoardEnded(const qel::line::BoardState& board, const qel::line::ReportHeader& header);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Binding {
    StationRun* run;
    int id;
  };
  QWidget* CreateRunPage();
  void Browse();
  void BrowseScript();
  // The file and script fields as the chosen operation needs them.
  void ShowOperation();
  void Say(const QString& text);
  // Starts one run; false (said) when the station refused it.
  bool Launch(line::StationRequest request);
  // The recorder for the store the options name (made when first needed).
  results::Recorder* RunRecorder();
  void RunAgain(BoardTile* tile);
  void Cancel(BoardTile* tile);
  void Take(StationRun* run);
  // The tile of a board: null when its tile made room for a newer one.
  BoardTile* TileFor(StationRun* run, const line::BoardState& board);
  void DropOldestEndedTile();
  void LayOutTiles();
  void ShowTotals();
  void ShowBusy();
  void Tick();
  std::string TerminalKey() const;
  line::StationRequest RequestFor(const StationOptions& options) const;

  Profile& profile_;
  RecentFiles& recentFiles_;
  TerminalDevice terminalDevice_;
  PortSource portSource_;
  FileChooser chooser_;
  FileChooser scriptChooser_;

  QTabWidget* tabs_ = nullptr;
  ResultsView* resultsView_ = nullptr;
  QWidget* setup_ = nullptr;
  QComboBox* operation_ = nullptr;
  QComboBox* file_ = nullptr;
  QPushButton* browse_ = nullptr;
  QComboBox* script_ = nullptr;
  QPushButton* browseScript_ = nullptr;
  BoardOperation boardOperation_ = BoardOperation::EraseLoad;  // the last one chosen
  QRadioButton* listMode_ = nullptr;
  QRadioButton* watchMode_ = nullptr;
  QListWidget* ports_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLineEdit* others_ = nullptr;
  QLineEdit* watch_ = nullptr;
  QComboBox* answer_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* totals_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* tileArea_ = nullptr;
  QGridLayout* tileGrid_ = nullptr;
  QTimer ticker_;  // the running tiles' seconds, while any runs

  std::string results_;  // the results store's address, kept for it
  // Every board's end goes here (its own writer thread); made with the first
  // run for the store the options name, closed (all written) with the window.
  std::unique_ptr<results::Recorder> recorder_;
  // Recorders of a store the window no longer uses, still writing what
  // they were given.
  std::vector<std::unique_ptr<results::Recorder>> retiredRecorders_;
  std::string recorderFor_;  // the address recorder_ was made for
  std::vector<std::unique_ptr<StationRun>> runs_;
  std::map<const StationRun*, std::string> refusedKey_;  // the terminal's port when the run began
  std::vector<BoardTile*> tiles_;                        // in the order they appeared
  size_t tileLimit_ = kDefaultTileLimit;
  std::map<BoardTile*, Binding> bindings_;                        // the run and id a tile shows now
  std::map<std::pair<const StationRun*, int>, BoardTile*> seen_;  // every board of the runs
  std::set<std::pair<const StationRun*, int>> counted_;           // boards whose end is counted
  line::StationRequest lastRequest_;                              // what Run again repeats
  Totals ended_;
  std::chrono::steady_clock::time_point firstStart_{};
  bool started_ = false;
  bool closing_ = false;
};

}  // namespace qel
