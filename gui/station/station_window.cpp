/*
 * The production window. Its setup page picks an operation or a script, a file, and the boards,
 * which are either ticked ports and typed devices or watch patterns; a second tab shows the
 * results. Start turns the fields into StationOptions and a line::StationRequest and checks them;
 * Launch then makes a StationRun with the shared recorder, and several runs can be live at once.
 * Each run's Updated signal leads to Take, which finds tiles by (run, board id) and by device,
 * counts each end once into ended_, and forgets a run's bookkeeping when the run ends. Closing
 * while runs are in flight cancels them and closes the window after the last one has ended.
 */
#include "gui/station/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "core/app/profile.h"
#include "core/flash/recent_files.h"
#include "core/results/store_location.h"
#include "core/serial/port_backend.h"
#include "core/serial/serial_port_enumerator.h"
#ifdef QEL_HAVE_LUA
#include "core/flash/board_request.h"
#include "core/script/board_script_step.h"
#include "core/script/script_file.h"
#endif
#include "gui/app/qt_text.h"
#include "gui/app/recent_scripts.h"
#include "gui/app/short_names.h"
#include "gui/station/board_tile.h"
#include "gui/station/results_view.h"

namespace qel {
namespace {

using line::Outcome;

// Tiles fill rows of two: tile i goes to row i/2, column i%2.
constexpr int kTileColumns = 2;

// A port's description gets its by-id name added when it has one; the serial number is kept so a
// tile can show it.
std::vector<StationPort> SystemPorts() {
  std::vector<StationPort> ports;
  for (const SerialPortInfo& info : SerialPortEnumerator().Enumerate()) {
    std::string description = info.Describe();
    if (!info.byId.empty()) description += " " + info.byId;
    ports.push_back({info.path, description, info.serialNumber});
  }
  return ports;
}

QString ChooseFile(QWidget* parent, const QString& folder) {
  return QFileDialog::getOpenFileName(parent, QStringLiteral("File for the boards"), folder,
                                      QStringLiteral("DEF Files (*.def);;BIN Files (*.bin);;All "
                                                     "Files (*)"));
}

QString ChooseScript(QWidget* parent, const QString& folder) {
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Script for every board"), folder,
                                      QStringLiteral("Lua Scripts (*.lua);;All Files (*)"));
}

// The operation list's entry for a script (the others hold a BoardOperation).
constexpr int kScriptItem = -1;

// Splits on ';' only, trims spaces and tabs, and drops blank parts, so " /dev/ttyUSB* ;
// ;/dev/ttyACM*" gives two patterns. Because the loop runs while at <= size, a trailing ';' or an
// empty text yields one last empty part, which is dropped.
std::vector<std::string> SplitPatterns(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    const size_t first = part.find_first_not_of(" \t");
    const size_t last = part.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(part.substr(first, last - first + 1));
    at = end + 1;
  }
  return out;
}

// A field takes what it is given whole. Qt's own limit (32767 characters)
// would cut a long list of devices, a pattern or a path short without a
// word, and the station would run on what is left: other boards, another
// pattern, another file.
void Unlimited(QLineEdit* field) {
  field->setMaxLength(std::numeric_limits<int>::max());
}

// A path field (editable, its recent names to choose from) and its Browse
// button on one row.
struct PathRow {
  QComboBox* field;
  QPushButton* browse;
  QHBoxLayout* row;
};
// NoInsert keeps Enter from adding the typed text to the recent list; the field stretches while
// the button keeps its size.
PathRow MakePathRow(QWidget* parent, const QString& name, const QString& browseText,
                    const QString& browseName) {
  auto* field = new QComboBox(parent);
  field->setObjectName(name);
  field->setEditable(true);
  Unlimited(field->lineEdit());
  field->setInsertPolicy(QComboBox::NoInsert);
  field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  field->setMinimumContentsLength(30);
  auto* browse = new QPushButton(browseText, parent);
  browse->setObjectName(browseName);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(field, 1);
  row->addWidget(browse);
  return {field, browse, row};
}

QFont Larger(QFont font, double factor) {
  // A font set in pixels has no point size (pointSizeF is not positive), so its pixel size is
  // scaled instead; for example 10 pt times 1.6 gives 16 pt.
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else {
    font.setPixelSize(static_cast<int>(font.pixelSize() * factor));
  }
  font.setBold(true);
  return font;
}

}  // namespace

// The port source and the two file choosers start as the system ones; the Set functions below
// replace them.
StationWindow::StationWindow(Profile& profile, RecentFiles& recentFiles,
                             TerminalDevice terminalDevice, QWidget* parent)
    : QWidget(parent, Qt::Window),
      profile_(profile),
      recentFiles_(recentFiles),
      terminalDevice_(std::move(terminalDevice)),
      portSource_(&SystemPorts),
      chooser_(&ChooseFile),
      scriptChooser_(&ChooseScript) {
  setObjectName(QStringLiteral("stationWindow"));
  setWindowTitle(QStringLiteral("QELTermi - Production"));
  tabs_ = new QTabWidget(this);
  tabs_->addTab(CreateRunPage(), QStringLiteral("&Station"));
  // The results view asks for the location each time it reads, so it follows results_ when
  // SetOptions changes it.
  resultsView_ = new ResultsView([this] { return StoreLocation(); });
  AddPage(resultsView_, QStringLiteral("&Results"));
  // The records are read when the tab is shown (and on its Refresh).
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (tabs_->widget(index) == resultsView_) resultsView_->Refresh();
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(tabs_);
  resize(760, 720);

  // A one-second tick lets running tiles update their shown time between station updates.
  ticker_.setInterval(1000);
  connect(&ticker_, &QTimer::timeout, this, &StationWindow::Tick);
  // SetOptions needs the run page's widgets, so it comes after CreateRunPage; ShowTotals writes
  // the starting all-zero line.
  SetOptions(StationOptions::Load(profile_));
  ShowTotals();
}

StationWindow::~StationWindow() {
  // Runs still going (the program ends) are cancelled and waited for by
  // their destructors.
  for (auto& run : runs_) run->CancelAll();
  // Destroying each StationRun joins its thread, so no Updated arrives after this.
  runs_.clear();
  // The records are written before the program goes on to end; a store
  // that does not answer holds it a few seconds at most (a server's
  // records then wait in the spool).
  for (auto& retired : retiredRecorders_) retired->Close(results::Recorder::kCloseLimit);
  if (recorder_) recorder_->Close(results::Recorder::kCloseLimit);
  retiredRecorders_.clear();
  recorder_.reset();
}

std::string StationWindow::StoreLocation() const {
  std::optional<std::string> location;
  // An empty results_ passes nullopt, so the profile's own store setting is used.
  if (!results_.empty()) location = results_;
  return results::ReadRecorderSettings(profile_, location, false, std::nullopt).location;
}

results::Recorder* StationWindow::RunRecorder() {
  // A changed address takes effect once no run uses the old recorder.
  if (recorder_ && recorderFor_ != results_ && runs_.empty()) {
    // The old one writes what it holds on its own thread; the window does
    // not wait for it here.
    retiredRecorders_.push_back(std::move(recorder_));
  }
  if (!recorder_) {
    std::optional<std::string> location;
    if (!results_.empty()) location = results_;
    // The recorder is created once and then shared by every run until it is retired.
    recorder_ = std::make_unique<results::Recorder>(
        results::ReadRecorderSettings(profile_, location, false, std::nullopt),
        [this](const std::string& text) {
          // Told on the writer's thread; shown on the window's.
          QMetaObject::invokeMethod(
              this, [this, message = ToQString(text)] { Say(message); }, Qt::QueuedConnection);
        });
    recorderFor_ = results_;
  }
  return recorder_.get();
}

QWidget* StationWindow::CreateRunPage() {
  auto* page = new QWidget;
  setup_ = new QGroupBox(QStringLiteral("What and where"), page);
  setup_->setObjectName(QStringLiteral("setup"));

  operation_ = new QComboBox(setup_);
  operation_->setObjectName(QStringLiteral("operation"));
  operation_->addItem(QStringLiteral("Erase and load"),
                      static_cast<int>(BoardOperation::EraseLoad));
  operation_->addItem(QStringLiteral("Load"), static_cast<int>(BoardOperation::Load));
  operation_->addItem(QStringLiteral("Erase"), static_cast<int>(BoardOperation::Erase));
  operation_->addItem(QStringLiteral("System reset (erases the flash)"),
                      static_cast<int>(BoardOperation::Reset));
#ifdef QEL_HAVE_LUA
  // The script entry exists only in Lua builds; SetOptions falls back to the plain operation when
  // the entry is not found.
  operation_->addItem(QStringLiteral("Script (once per board)"), kScriptItem);
#endif

  const PathRow fileRow = MakePathRow(setup_, QStringLiteral("file"), QStringLiteral("&Browse..."),
                                      QStringLiteral("browse"));
  file_ = fileRow.field;
  browse_ = fileRow.browse;
  connect(browse_, &QPushButton::clicked, this, &StationWindow::Browse);
  auto* fileLabel = new QLabel(QStringLiteral("F&ile:"), setup_);
  fileLabel->setBuddy(file_);

  const PathRow scriptRow =
      MakePathRow(setup_, QStringLiteral("script"), QStringLiteral("Bro&wse..."),
                  QStringLiteral("browseScript"));
  script_ = scriptRow.field;
  browseScript_ = scriptRow.browse;
  connect(browseScript_, &QPushButton::clicked, this, &StationWindow::BrowseScript);
  auto* scriptLabel = new QLabel(QStringLiteral("Sc&ript:"), setup_);
  scriptLabel->setBuddy(script_);
  // The items were added before this connect, so the initial enabling is done by the explicit
  // ShowOperation call below.
  connect(operation_, &QComboBox::currentIndexChanged, this, &StationWindow::ShowOperation);

  listMode_ = new QRadioButton(QStringLiteral("The ticked ports and these &devices:"), setup_);
  listMode_->setObjectName(QStringLiteral("listMode"));
  ports_ = new QListWidget(setup_);
  ports_->setObjectName(QStringLiteral("ports"));
  ports_->setMinimumHeight(60);
  ports_->setMaximumHeight(110);
  refresh_ = new QPushButton(QStringLiteral("Re&fresh"), setup_);
  refresh_->setObjectName(QStringLiteral("refresh"));
  refresh_->setToolTip(QStringLiteral("Look for the system's serial ports again"));
  connect(refresh_, &QPushButton::clicked, this, &StationWindow::RefreshPorts);
  others_ = new QLineEdit(setup_);
  Unlimited(others_);
  others_->setObjectName(QStringLiteral("otherDevices"));
  others_->setPlaceholderText(
      QStringLiteral("tcp://HOST:PORT, rfc2217://HOST:PORT or a device path; several with commas"));
  watchMode_ = new QRadioButton(QStringLiteral("Every &new device matching:"), setup_);
  watchMode_->setObjectName(QStringLiteral("watchMode"));
  watch_ = new QLineEdit(setup_);
  Unlimited(watch_);
  watch_->setObjectName(QStringLiteral("watch"));
  watch_->setPlaceholderText(QStringLiteral("/dev/ttyUSB*  (several with ;)"));
  // Typing in either field selects its mode, so the run uses what was just typed.
  connect(watch_, &QLineEdit::textEdited, this, [this] { watchMode_->setChecked(true); });
  connect(others_, &QLineEdit::textEdited, this, [this] { listMode_->setChecked(true); });

  answer_ = new QComboBox(setup_);
  answer_->setObjectName(QStringLiteral("answer"));
  answer_->addItem(QStringLiteral("Cancel: the board fails with the question"));
  answer_->addItem(QStringLiteral("Retry (the operation's retries still end)"));

  auto* portsRow = new QHBoxLayout;
  portsRow->addWidget(ports_, 1);
  portsRow->addWidget(refresh_, 0, Qt::AlignTop);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Operation:"), operation_);
  form->addRow(fileLabel, fileRow.row);
  form->addRow(scriptLabel, scriptRow.row);
  // Sets the file and script fields' enabled state for the item that is selected at first.
  ShowOperation();
  auto* boards = new QVBoxLayout;
  boards->addWidget(listMode_);
  boards->addLayout(portsRow);
  boards->addWidget(others_);
  boards->addWidget(watchMode_);
  boards->addWidget(watch_);
  form->addRow(QStringLiteral("Boards:"), boards);
  form->addRow(QStringLiteral("&When a board asks:"), answer_);
  setup_->setLayout(form);

  start_ = new QPushButton(QStringLiteral("S&tart"), page);
  start_->setObjectName(QStringLiteral("start"));
  start_->setDefault(true);
  stop_ = new QPushButton(QStringLiteral("Sto&p all"), page);
  stop_->setObjectName(QStringLiteral("stopAll"));
  stop_->setEnabled(false);
  // true: a successful start also stores the settings in the profile.
  connect(start_, &QPushButton::clicked, this, [this] { Start(true); });
  connect(stop_, &QPushButton::clicked, this, &StationWindow::StopAll);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);

  totals_ = new QLabel(page);
  totals_->setObjectName(QStringLiteral("totals"));
  totals_->setFont(Larger(QApplication::font(), 1.6));
  status_ = new QLabel(page);
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  tileArea_ = new QWidget;
  tileGrid_ = new QGridLayout(tileArea_);
  tileGrid_->setAlignment(Qt::AlignTop);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(QStringLiteral("tiles"));
  scroll->setWidgetResizable(true);
  scroll->setWidget(tileArea_);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(setup_);
  layout->addLayout(buttons);
  layout->addWidget(totals_);
  layout->addWidget(status_);
  layout->addWidget(scroll, 1);
  return page;
}

void StationWindow::AddPage(QWidget* page, const QString& title) {
  tabs_->addTab(page, title);
}

void StationWindow::SetPortSource(PortSource source) {
  portSource_ = std::move(source);
  RefreshPorts();
}

void StationWindow::SetFileChooser(FileChooser chooser) {
  chooser_ = std::move(chooser);
}

void StationWindow::SetScriptChooser(FileChooser chooser) {
  scriptChooser_ = std::move(chooser);
}

void StationWindow::ShowOperation() {
  const int data = operation_->currentData().toInt();
  const bool script = data == kScriptItem;
  // boardOperation_ keeps the last real operation while the script entry is chosen, so Options can
  // still store one. With no item selected, currentData is empty and toInt gives 0, so that case
  // is skipped.
  if (!script && operation_->currentIndex() >= 0)
    boardOperation_ = static_cast<BoardOperation>(data);
  // Reset takes no file, and a script uses the script field instead of the file.
  const bool file = !script && data != static_cast<int>(BoardOperation::Reset);
  file_->setEnabled(file);
  browse_->setEnabled(file);
  script_->setEnabled(script);
  browseScript_->setEnabled(script);
}

void StationWindow::RefreshPorts() {
  // The ticks survive a refresh.
  std::vector<std::string> ticked;
  for (int i = 0; i < ports_->count(); ++i) {
    if (ports_->item(i)->checkState() == Qt::Checked) {
      // Ticks are remembered by the path in UserRole, not by row, so they follow a port whose
      // place in the list changes.
      ticked.push_back(ToStdString(ports_->item(i)->data(Qt::UserRole).toString()));
    }
  }
  ports_->clear();
  for (const StationPort& port : portSource_()) {
    auto* item = new QListWidgetItem(ToQString(port.path + "   " + port.description), ports_);
    // UserRole holds the path that is matched and sent to the station; UserRole+1 holds the serial
    // number that TileFor shows.
    item->setData(Qt::UserRole, ToQString(port.path));
    item->setData(Qt::UserRole + 1, ToQString(port.serialNumber));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    const bool on = std::find(ticked.begin(), ticked.end(), port.path) != ticked.end();
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
}

void StationWindow::SetOptions(const StationOptions& options) {
  boardOperation_ = options.operation;
  const int wanted = options.useScript ? kScriptItem : static_cast<int>(options.operation);
  int item = operation_->findData(wanted);
  // A stored script choice in a build without the script entry finds no item, so the plain stored
  // operation is selected.
  if (item < 0) item = operation_->findData(static_cast<int>(options.operation));
  operation_->setCurrentIndex(item);
  ShowOperation();
  script_->clear();
  script_->addItems(RecentScripts(profile_).Load());
  const QString script = ToQString(options.script);
  // A stored script missing from the recent list is put first so the field can show it.
  if (!script.isEmpty() && script_->findText(script) < 0) script_->insertItem(0, script);
  script_->setCurrentText(script);
  file_->clear();
  for (const std::string& entry : recentFiles_.Entries()) file_->addItem(ToQString(entry));
  // An empty stored file falls back to the recent files' current entry.
  const QString file = ToQString(options.file.empty() ? recentFiles_.Current() : options.file);
  if (!file.isEmpty() && file_->findText(file) < 0) file_->insertItem(0, file);
  file_->setCurrentText(file);
  // Ports are listed fresh before ticking, so the stored devices are matched against what the
  // system has now.
  RefreshPorts();
  // Ticked where the system has the port; the rest go to the typed field.
  std::vector<std::string> typed;
  for (const std::string& device : options.devices) {
    bool found = false;
    for (int i = 0; i < ports_->count(); ++i) {
      if (ToStdString(ports_->item(i)->data(Qt::UserRole).toString()) == device) {
        ports_->item(i)->setCheckState(Qt::Checked);
        found = true;
      }
    }
    // A device that matches no listed path goes to the typed field; it is joined there with ", ",
    // which SplitDevices splits back on the next start.
    if (!found) typed.push_back(device);
  }
  std::string joined;
  for (const std::string& device : typed) joined += (joined.empty() ? "" : ", ") + device;
  others_->setText(ToQString(joined));
  watch_->setText(ToQString(options.watch));
  (options.useWatch ? watchMode_ : listMode_)->setChecked(true);
  answer_->setCurrentIndex(options.answerRetry ? 1 : 0);
  results_ = options.results;
}

StationOptions StationWindow::Options() const {
  StationOptions o;
  // Both the script flag and the last real operation are kept, so switching back to an operation
  // restores it.
  o.useScript = operation_->currentData().toInt() == kScriptItem;
  o.operation = boardOperation_;
  o.script = ToStdString(script_->currentText().trimmed());
  o.file = ToStdString(file_->currentText().trimmed());
  for (int i = 0; i < ports_->count(); ++i) {
    if (ports_->item(i)->checkState() == Qt::Checked) {
      o.devices.push_back(ToStdString(ports_->item(i)->data(Qt::UserRole).toString()));
    }
  }
  // Ticked ports come first and typed devices after, in the order they were typed.
  for (std::string& device : SplitDevices(ToStdString(others_->text()))) {
    o.devices.push_back(std::move(device));
  }
  o.watch = ToStdString(watch_->text().trimmed());
  o.useWatch = watchMode_->isChecked();
  o.answerRetry = answer_->currentIndex() == 1;
  o.results = results_;
  return o;
}

void StationWindow::Browse() {
  const QString path = chooser_(this, ToQString(recentFiles_.InitialDir()));
  if (path.isEmpty()) return;
  // Native separators make a chosen path compare equal to the recent entries, so the same file is
  // not listed twice.
  const QString native = QDir::toNativeSeparators(path);
  if (file_->findText(native) < 0) file_->insertItem(0, native);
  file_->setCurrentText(native);
}

void StationWindow::BrowseScript() {
  const QString current = script_->currentText().trimmed();
  // The dialog opens in the current script's folder; with no script it gets an empty folder.
  const QString path =
      scriptChooser_(this, current.isEmpty() ? QString() : QFileInfo(current).absolutePath());
  if (path.isEmpty()) return;
  const QString native = QDir::toNativeSeparators(path);
  if (script_->findText(native) < 0) script_->insertItem(0, native);
  script_->setCurrentText(native);
}

void StationWindow::Say(const QString& text) {
  // Names in it come from fields, the profile and the system: their control
  // characters are shown escaped and a long one shortened in the middle.
  status_->setText(ShortenLongNames(EscapeControls(text, true)));
}

std::string StationWindow::TerminalKey() const {
  const std::string device = terminalDevice_ ? terminalDevice_() : std::string();
  // Devices are compared by SameDeviceKey, so two names for one device match. An empty key means
  // no terminal port is open.
  return device.empty() ? std::string() : SameDeviceKey(device);
}

line::StationRequest StationWindow::RequestFor(const StationOptions& o) const {
  line::StationRequest request;
  request.operation = o.operation;
  if (o.useWatch) {
    // A request holds either watch patterns or devices, never both, following the chosen mode.
    request.watches = SplitPatterns(o.watch);
  } else {
    request.devices = o.devices;
  }
  request.yes = o.answerRetry;
#ifdef QEL_HAVE_LUA
  if (o.useScript) {
    // As the command line's `run SCRIPT` on many boards; a question is
    // answered as the window's setting says, a reset's beforehand too.
    BoardScriptSetup setup;
    setup.path = o.script;
    setup.defaults = ReadProfileDefaults(profile_);
    setup.yes = o.answerRetry;
    setup.enter.push_back('\n');  // as the window's Run Script sends Enter
    request.step = MakeBoardScriptStep(std::move(setup));
    return request;
  }
#endif
  // Reset sends no file; a script request has already returned without one.
  if (o.operation != BoardOperation::Reset) request.file = o.file;
  return request;
}

bool StationWindow::Start(bool remember) {
  if (closing_) return false;
  const StationOptions options = Options();
  // Each check below fails with a status message and starts nothing; the checks run from the board
  // choice to the terminal port to the script.
  if (options.useWatch && SplitPatterns(options.watch).empty()) {
    Say(QStringLiteral("Type the pattern of the devices to watch, such as /dev/ttyUSB*."));
    return false;
  }
  if (!options.useWatch && options.devices.empty()) {
    Say(QStringLiteral("No board chosen: tick a port or type a device."));
    return false;
  }
  const std::string terminal = TerminalKey();
  // In watch mode the devices are not known yet; Launch instead has the run Refuse the terminal's
  // port when a board appears on it.
  if (!options.useWatch && !terminal.empty()) {
    for (const std::string& device : options.devices) {
      if (SameDeviceKey(device) == terminal) {
        Say(QStringLiteral("%1 is the terminal window's open port: the station does not use "
                           "it. Close the port there or leave it out here.")
                .arg(ToQString(device)));
        return false;
      }
    }
  }
  if (options.useScript) {
#ifdef QEL_HAVE_LUA
    // Named before any board is touched.
    std::string problem = options.script.empty() ? std::string("choose the script")
                                                 : ScriptFileProblem(options.script);
    if (problem.empty()) {
      // The engine opens it again on every board; a file that cannot be
      // opened is named once, here.
      if (std::FILE* file = std::fopen(options.script.c_str(), "rb")) {
        std::fclose(file);
      } else {
        problem = std::strerror(errno);
      }
    }
    if (!problem.empty()) {
      Say(QStringLiteral("Cannot run the script '%1': %2")
              .arg(ToQString(options.script), ToQString(problem)));
      return false;
    }
#else
    Say(QStringLiteral("Scripts are not available: this build has no Lua scripting."));
    return false;
#endif
  }
  line::StationRequest request = RequestFor(options);
  if (!Launch(request)) return false;
  // The recent scripts, lastRequest_ and the stored settings change only after a run has actually
  // started.
  if (options.useScript) RecentScripts(profile_).Add(ToQString(options.script));
  // Run again on a tile repeats this request on that tile's device alone.
  lastRequest_ = std::move(request);
  if (remember && !options.Save(profile_)) {
    // A failed save is added after the status line that Launch just wrote; the run goes on anyway.
    Say(status_->text() + QStringLiteral("\nThe settings were not stored: ") +
        ToQString(profile_.TakeWriteError()));
  }
  return true;
}

bool StationWindow::Launch(line::StationRequest request) {
  // The store every board's end goes to, named before any board is touched
  // (on Run again too: it may have changed since). None with Record=0.
  std::optional<std::string> location;
  if (!results_.empty()) location = results_;
  const results::RecorderSettings settings =
      results::ReadRecorderSettings(profile_, location, false, std::nullopt);
  // With recording off, the store is not checked.
  if (settings.enabled) {
    if (const std::optional<std::string> problem =
            results::CheckStorePath(settings.location, request.file)) {
      QString text = ToQString(*problem);
      // The problem's first letter is raised and a full stop added so it reads as a sentence.
      text[0] = text[0].toUpper();
      Say(text + QLatin1Char('.'));
      return false;
    }
  }
  // The recorder is made or replaced only after the store check has passed.
  results::Recorder* recorder = RunRecorder();
  // The report names the station as the records do.
  if (request.station.empty()) request.station = recorder->Station();
  auto run = std::make_unique<StationRun>(std::move(request), profile_, this);
  const std::string terminal = TerminalKey();
  run->Refuse(terminal);
  run->SetRecorder(recorder);
  std::string error;
  if (!run->Start(&error)) {
    Say(ToQString(error));
    return false;
  }
  StationRun* raw = run.get();
  // The lambda holds the raw pointer; the run is owned by runs_ until Take schedules its deletion,
  // and the connection goes with it.
  connect(raw, &StationRun::Updated, this, [this, raw] { Take(raw); });
  // The refused key is kept per run so TileFor can explain why a board on that device was
  // cancelled.
  refusedKey_[raw] = terminal;
  runs_.push_back(std::move(run));
  // Boards per hour is measured from the first start in this window, not from each run's start.
  if (!started_) {
    started_ = true;
    firstStart_ = std::chrono::steady_clock::now();
  }
  const bool script = !raw->Header().script.empty();
  const QString what =
      script
          ? QStringLiteral("Script ") + ToQString(raw->Header().script)
          : operation_->itemText(operation_->findData(static_cast<int>(raw->Header().operation)));
  const QString file = script || raw->Header().file.empty()
                           ? QString()
                           : QStringLiteral(" of ") + ToQString(raw->Header().file);
  // Empty Devices means a watch run, so no board count is known yet.
  Say(raw->Devices().empty()
          ? QStringLiteral("%1%2: starting the watch...").arg(what, file)
          : QStringLiteral("%1%2 on %3 board(s)...").arg(what, file).arg(raw->Devices().size()));
  ShowBusy();
  ticker_.start();
  return true;
}

void StationWindow::StopAll() {
  for (auto& run : runs_) run->CancelAll();
  // The message and the disabled button appear only when something runs; each run ends through
  // Take as its boards stop.
  if (!runs_.empty()) {
    Say(QStringLiteral("Stopping: waiting for the boards to end..."));
    stop_->setEnabled(false);
  }
}

void StationWindow::RunAgain(BoardTile* tile) {
  if (closing_ || tile->Running()) return;
  line::StationRequest request = lastRequest_;
  // The last request is narrowed to this tile's device, and its watches are cleared, so a tile
  // from a watch run reruns only its own device.
  request.devices = {ToStdString(tile->Device())};
  request.watches.clear();
  request.count = 0;
  const std::string terminal = TerminalKey();
  // The terminal check is repeated because the terminal may have opened this port since the first
  // run.
  if (!terminal.empty() && SameDeviceKey(request.devices.front()) == terminal) {
    Say(QStringLiteral("%1 is the terminal window's open port: the station does not use it.")
            .arg(tile->Device()));
    return;
  }
  Launch(std::move(request));
}

void StationWindow::Cancel(BoardTile* tile) {
  const auto at = bindings_.find(tile);
  if (at == bindings_.end()) return;
  for (auto& run : runs_) {
    // bindings_ holds the board that the tile shows now, so Cancel reaches that board and no
    // earlier one on the same device.
    if (run.get() == at->second.run) run->Cancel(at->second.id);
  }
}

void StationWindow::SetTileLimit(size_t limit) {
  // The limit is at least 1, so a new board can always replace an ended one.
  tileLimit_ = std::max<size_t>(limit, 1);
}

void StationWindow::DropOldestEndedTile() {
  // tiles_ is in creation order, so the first tile that is not running is the oldest ended one.
  const auto oldest =
      std::find_if(tiles_.begin(), tiles_.end(), [](BoardTile* tile) { return !tile->Running(); });
  if (oldest == tiles_.end()) return;  // every board shown still runs
  BoardTile* tile = *oldest;
  tiles_.erase(oldest);
  bindings_.erase(tile);
  // Later news of its boards is counted but shown nowhere.
  for (auto& [board, shown] : seen_) {
    // The seen_ entries stay but point to no tile, so TileFor gives nullptr for them and Take
    // counts their ends without showing them.
    if (shown == tile) shown = nullptr;
  }
  tileGrid_->removeWidget(tile);
  tile->hide();
  // The widget is deleted once control returns to the event loop.
  tile->deleteLater();
  LayOutTiles();
}

void StationWindow::LayOutTiles() {
  // Every tile is removed and added again so a dropped tile's gap closes: dropping tile 0 of three
  // moves tile 1 to row 0, column 0.
  for (BoardTile* tile : tiles_) tileGrid_->removeWidget(tile);
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const int index = static_cast<int>(i);
    tileGrid_->addWidget(tiles_[i], index / kTileColumns, index % kTileColumns);
  }
}

BoardTile* StationWindow::TileFor(StationRun* run, const line::BoardState& board) {
  // A hit can be nullptr, for a board whose tile made room.
  if (const auto at = seen_.find({run, board.id}); at != seen_.end()) return at->second;
  // A board not seen yet: its device's tile, or a new one.
  BoardTile* tile = TileOf(board.device);
  if (tile == nullptr) {
    std::string serial;
    for (int i = 0; i < ports_->count(); ++i) {
      if (ToStdString(ports_->item(i)->data(Qt::UserRole).toString()) == board.device) {
        serial = ToStdString(ports_->item(i)->data(Qt::UserRole + 1).toString());
      }
    }
    // Room is made first; when every tile still runs, nothing is dropped and the grid grows past
    // the limit.
    if (tiles_.size() >= tileLimit_) DropOldestEndedTile();
    tile = new BoardTile(ToQString(board.device),
                         serial.empty() ? QString() : QStringLiteral("serial ") + ToQString(serial),
                         tileArea_);
    tiles_.push_back(tile);
    LayOutTiles();
    connect(tile, &BoardTile::CancelClicked, this, [this, tile] { Cancel(tile); });
    connect(tile, &BoardTile::RunAgainClicked, this, [this, tile] { RunAgain(tile); });
  }
  // The tile now follows this board, so Take skips the earlier board's later states on it.
  bindings_[tile] = {run, board.id};
  seen_[{run, board.id}] = tile;
  tile->SetReason({});  // what the window said of the board before
  const std::string& refused = refusedKey_[run];
  if (!refused.empty() && SameDeviceKey(board.device) == refused) {
    tile->SetReason(
        QStringLiteral("The terminal window has this port open: the station leaves "
                       "it alone."));
  }
  return tile;
}

void StationWindow::Take(StationRun* run) {
  StationRun::Update update = run->Take();
  // Only the latest note is shown, because the status line holds one message.
  if (!update.notes.empty()) Say(ToQString(update.notes.back()));
  for (const line::BoardState& board : update.boards) {
    BoardTile* tile = TileFor(run, board);
    // Every board's end is counted once, also one that a later board on its
    // device has replaced on the tile.
    if (board.outcome != Outcome::Running && counted_.insert({run, board.id}).second) {
      ended_.done += board.outcome == Outcome::Done ? 1 : 0;
      ended_.failed += board.outcome == Outcome::Failed ? 1 : 0;
      ended_.cancelled += board.outcome == Outcome::Cancelled ? 1 : 0;
      // Only done, failed and cancelled add to the totals; the signal goes out once per ended
      // board either way.
      emit BoardEnded(board, run->Header());
    }
    // A tile shows the latest board on its device; an earlier one's late
    // news is left out, as is that of a board whose tile made room.
    if (tile == nullptr) continue;
    const auto bound = bindings_.find(tile);
    // A tile shows a state only while it is still bound to this very board of this very run.
    if (bound != bindings_.end() && bound->second.run == run && bound->second.id == board.id) {
      tile->Show(board);
    }
  }
  if (update.ended) {
    if (!update.ran) Say(ToQString(update.error));
    // Every entry for the run is removed so nothing points to it once it has been deleted.
    for (auto at = bindings_.begin(); at != bindings_.end();) {
      at = at->second.run == run ? bindings_.erase(at) : std::next(at);
    }
    for (auto at = seen_.begin(); at != seen_.end();) {
      at = at->first.first == run ? seen_.erase(at) : std::next(at);
    }
    for (auto at = counted_.begin(); at != counted_.end();) {
      at = at->first == run ? counted_.erase(at) : std::next(at);
    }
    refusedKey_.erase(run);
    for (auto at = runs_.begin(); at != runs_.end(); ++at) {
      if (at->get() != run) continue;
      // Its signal is being delivered: it goes once that is over.
      at->release()->deleteLater();
      // release has already emptied the pointer, so erasing it does not delete the run.
      runs_.erase(at);
      break;
    }
    // When ran is false, the error said above is left on the status line instead.
    if (runs_.empty() && update.ran) {
      Say(closing_ ? QStringLiteral("Every board has ended.")
                   : QStringLiteral("Every board has ended. Start runs the boards again."));
    }
  }
  ShowTotals();
  if (runs_.empty()) {
    ShowBusy();
    ticker_.stop();
    emit Idle();
    if (closing_) {
      closing_ = false;
      // This is the close that closeEvent deferred; runs_ is now empty, so closeEvent accepts it.
      close();
    }
  }
}

void StationWindow::ShowTotals() {
  const Totals counts = Counts();
  QString rate = QStringLiteral("-");
  // The rate uses done boards only, shown once anything has ended: 30 done in 0.5 h gives 60;
  // adding 0.5 rounds to the nearest whole number.
  const int ended = counts.done + counts.failed;
  if (started_ && ended > 0) {
    const double hours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStart_).count() /
        3600.0;
    if (hours > 0) rate = QString::number(static_cast<long>(counts.done / hours + 0.5));
  }
  totals_->setText(QStringLiteral("Done %1    Failed %2    Running %3    Cancelled %4    "
                                  "Boards per hour %5")
                       .arg(counts.done)
                       .arg(counts.failed)
                       .arg(counts.running)
                       .arg(counts.cancelled)
                       .arg(rate));
}

void StationWindow::ShowBusy() {
  const bool busy = !runs_.empty();
  // The tiles get the room while boards run; the status line says what runs.
  setup_->setEnabled(!busy);
  // The setup is hidden while runs are live so the tiles get the room.
  setup_->setVisible(!busy);
  start_->setEnabled(!busy && !closing_);
  stop_->setEnabled(busy && !closing_);
  // Run again is offered on each tile except while the window is closing.
  for (BoardTile* tile : tiles_) tile->AllowRunAgain(!closing_);
  if (closing_ && busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void StationWindow::Tick() {
  for (BoardTile* tile : tiles_) tile->Tick();
}

std::vector<BoardTile*> StationWindow::Tiles() const {
  return tiles_;
}

BoardTile* StationWindow::TileOf(const std::string& device) const {
  const std::string key = SameDeviceKey(device);
  for (BoardTile* tile : tiles_) {
    if (SameDeviceKey(ToStdString(tile->Device())) == key) return tile;
  }
  return nullptr;
}

QString StationWindow::StatusText() const {
  return status_->text();
}

QString StationWindow::TotalsText() const {
  return totals_->text();
}

StationWindow::Totals StationWindow::Counts() const {
  Totals totals = ended_;
  // Only tiles still bound to a live run count as running, so a tile whose run has ended is not
  // counted.
  for (BoardTile* tile : tiles_) totals.running += tile->Running() && bindings_.count(tile) ? 1 : 0;
  return totals;
}

void StationWindow::closeEvent(QCloseEvent* event) {
  if (runs_.empty()) {
    event->accept();
    return;
  }
  // The boards in flight are cancelled (each ends as cancelled) and waited
  // for; the window stays live meanwhile and closes once they have ended.
  event->ignore();
  closing_ = true;
  for (auto& run : runs_) run->CancelAll();
  Say(QStringLiteral("Closing: cancelling the boards and waiting for them to end..."));
  ShowBusy();
}

}  // namespace qel
