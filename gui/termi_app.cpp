/*
 * Turns the command line into options or an exit code, then builds the profile and main frame from
 * them, reports stored settings the program cannot use, routes SIGTERM to a close of the main
 * frame and, with --station, starts the station window on the stored station settings overlaid by
 * the command line. ParseCommandLine must come first: InitInstance and StartStation only read the
 * AppOptions it returns. The profile outlives the frame, and its range reporter is pointed in turn
 * at a local list and then at the frame.
 */
#include "gui/termi_app.h"

#include <QCommandLineParser>
#include <QMetaObject>
#include <QStringList>
#include <cstdio>

#include "core/app/profile.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/frame/main_frame.h"
#include "gui/station/station_options.h"
#include "gui/station/station_window.h"
#include "gui/station/stop_signal.h"

namespace qel {

CTermiApp::CTermiApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("qelterm"));
  setApplicationVersion(QStringLiteral(QELTERM_VERSION));
  // No display name: the window system would add it to every title, and the
  // titles are the program's own texts.
}

// The main window goes before the profile it writes at close.
CTermiApp::~CTermiApp() {
  // The last reporter holds a raw pointer to the frame, so it is cleared before the frame is
  // destroyed; a later report would otherwise queue a call on a deleted window.
  if (profile_) profile_->SetRangeReporter(nullptr);
  frame_.reset();
}

// Returns the options to run with, or the exit status to end with at once: 0 after --help or
// --version, 2 after any usage error.
std::variant<AppOptions, int> CTermiApp::ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Serial terminal, flash programmer and screen upload for QEL-Nx boards."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption device(
      QStringLiteral("device"),
      QStringLiteral("Serial device for this run (a path, \"demo\" for the built-in board, "
                     "or a serial server as rfc2217://HOST:PORT or tcp://HOST:PORT)."),
      QStringLiteral("PATH"));
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("COM port number for this run (1-255)."),
                                QStringLiteral("N"));
  const QCommandLineOption profile(QStringLiteral("profile"),
                                   QStringLiteral("Settings file to use instead of the default."),
                                   QStringLiteral("FILE"));
  const QCommandLineOption station(
      QStringLiteral("station"),
      QStringLiteral("Open the station window in front and start it: the operation on many "
                     "boards at once, on the ports chosen last time unless --watch is given."));
  const QCommandLineOption watch(
      QStringLiteral("watch"),
      QStringLiteral("With --station: run on every new device whose path matches the pattern "
                     "(may be given more than once)."),
      QStringLiteral("PATTERN"));
  const QCommandLineOption operation(
      QStringLiteral("operation"),
      QStringLiteral("With --station: erase, load, erase-load or reset (default: the one chosen "
                     "last time)."),
      QStringLiteral("OP"));
  const QCommandLineOption file(
      QStringLiteral("file"),
      QStringLiteral("With --station: the file for the boards (default: the one chosen last "
                     "time)."),
      QStringLiteral("FILE"));
  const QCommandLineOption results(
      QStringLiteral("results"),
      QStringLiteral("With --station: the results store's address, kept in the station's "
                     "settings."),
      QStringLiteral("URL"));
  const QCommandLineOption script(
      QStringLiteral("script"),
      QStringLiteral("With --station: run this Lua script once on every board instead of an "
                     "operation."),
      QStringLiteral("FILE"));
  parser.addOptions(
      {help, version, device, port, profile, station, watch, operation, file, results, script});

  // Every refusal prints its reason and a hint to stderr and yields exit status 2.
  auto usageError = [](const QString& text) {
    std::fprintf(stderr, "qelterm: %s\nTry 'qelterm --help' for the options.\n", qPrintable(text));
    return 2;
  };
  if (!parser.parse(arguments)) return usageError(parser.errorText());
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    // The help text's placeholder for the program is replaced with the fixed name qelterm.
    text.replace(QStringLiteral("<executable_name>"), QStringLiteral("qelterm"));
    std::fputs(qPrintable(text), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("qelterm %s\n", QELTERM_VERSION);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usageError(QStringLiteral("unexpected argument \"%1\"")
                          .arg(parser.positionalArguments().constFirst()));
  }
  AppOptions options;
  if (parser.isSet(device)) {
    options.device = ToStdString(parser.value(device));
    if (options.device.empty()) return usageError(QStringLiteral("--device needs a path"));
  }
  if (parser.isSet(port)) {
    bool ok = false;
    // Anything that is not a whole number in 1..255 is refused: "0", "256" and "COM3" all give
    // status 2, while "3" sets port 3.
    const int n = parser.value(port).toInt(&ok);
    if (!ok || n < 1 || n > 255) {
      return usageError(QStringLiteral("--port needs a number from 1 to 255, not \"%1\"")
                            .arg(parser.value(port)));
    }
    options.port = n;
  }
  if (parser.isSet(profile)) {
    options.profile = ToStdString(parser.value(profile));
    if (options.profile.empty()) return usageError(QStringLiteral("--profile needs a file name"));
  }
  options.station = parser.isSet(station);
  // The companion options mean nothing alone; the message names the option by its first name, e.g.
  // "--watch needs --station".
  for (const QCommandLineOption* o : {&watch, &operation, &file, &results, &script}) {
    if (parser.isSet(*o) && !options.station) {
      return usageError(QStringLiteral("--%1 needs --station").arg(o->names().constFirst()));
    }
  }
  // Each --watch given adds one pattern in order; a single empty one refuses the whole command
  // line.
  for (const QString& pattern : parser.values(watch)) {
    if (pattern.isEmpty()) return usageError(QStringLiteral("--watch needs a pattern"));
    options.watches.push_back(ToStdString(pattern));
  }
  if (parser.isSet(operation)) {
    options.operation = ToStdString(parser.value(operation));
    if (!ParseOperation(options.operation)) {
      return usageError(
          QStringLiteral("--operation needs erase, load, erase-load or reset, not \"%1\"")
              .arg(parser.value(operation)));
    }
  }
  if (parser.isSet(file)) {
    options.file = ToStdString(parser.value(file));
    if (options.file.empty()) return usageError(QStringLiteral("--file needs a file name"));
  }
  // An empty --results is kept as empty, which StartStation treats as not given, so the stored
  // store stays in use.
  if (parser.isSet(results)) options.results = ToStdString(parser.value(results));
  if (parser.isSet(script)) {
    // Refusing these combinations here means StartStation never sees a script together with an
    // operation or a file.
    if (parser.isSet(operation) || parser.isSet(file)) {
      return usageError(QStringLiteral("--script runs instead of --operation and --file"));
    }
    options.script = ToStdString(parser.value(script));
    if (options.script.empty()) return usageError(QStringLiteral("--script needs a file name"));
  }
  return options;
}

bool CTermiApp::InitInstance(const AppOptions& options) {
  // An empty profile name, the case without --profile, falls back to the default path.
  profile_ =
      std::make_unique<Profile>(options.profile.empty() ? Profile::DefaultPath() : options.profile);
  FrameOptions frameOptions;
  frameOptions.device = options.device;
  frameOptions.port = options.port;
  frame_ = std::make_unique<CMainFrame>(*profile_, frameOptions);
  // When the frame cannot be created it is dropped and start-up fails, before the profile is
  // checked or any signal handling is installed.
  if (!frame_->Create()) {
    frame_.reset();
    return false;
  }
  frame_->ShowWithCommand();
  if (!profile_->LoadError().empty()) {
    Prompter::Current().Ask(frame_.get(), ToQString(profile_->LoadError()), Buttons::Ok,
                            Icon::Exclamation);
  }
  // Stored values the program cannot use are named in one message box at
  // start, not in the status bar: they change what the next command does
  // (which port, which line settings), so the user must see them before
  // giving one, and the first status pane is overwritten by the next
  // operation. The box lists every value at once; each is named once a run.
  QStringList outOfRange;
  profile_->SetRangeReporter(
      [&outOfRange](const std::string& text) { outOfRange << ToQString(text); });
  // This first reporter writes into a local list by reference, so it must be replaced, as it is
  // just below, before this function returns.
  profile_->CheckStoredValues();
  if (!outOfRange.isEmpty()) {
    Prompter::Current().Ask(frame_.get(), outOfRange.join(QStringLiteral("\n\n")), Buttons::Ok,
                            Icon::Exclamation);
  }
  // A value that turns up later (the file was edited while the program ran)
  // is named when it is read, on whichever thread read it.
  profile_->SetRangeReporter([frame = frame_.get()](const std::string& text) {
    // The report may come from any thread; the queued call runs the message box on the frame's own
    // thread.
    QMetaObject::invokeMethod(
        frame,
        [frame, message = ToQString(text)] {
          Prompter::Current().Ask(frame, message, Buttons::Ok, Icon::Exclamation);
        },
        Qt::QueuedConnection);
  });
  // SIGTERM ends the program as closing its window does: a station cancels
  // its boards and waits for them first.
  stopSignal_ = new StopSignal(this);
  // The result is not checked: where Install fails, or does nothing on Windows, SIGTERM keeps its
  // default action.
  stopSignal_->Install();
  // Each received signal asks the main frame to close, so the same path as a user's close runs,
  // including a station's wait for its boards.
  connect(stopSignal_, &StopSignal::Received, frame_.get(), &QWidget::close);
  if (options.station) StartStation(options);
  return true;
}

void CTermiApp::StartStation(const AppOptions& options) {
  // The station window is shown before any options are set, so its fields are filled in view.
  StationWindow* station = frame_->ShowStation();
  StationOptions chosen = StationOptions::Load(*profile_);
  // Several patterns are joined with "; ": --watch a --watch b gives "a; b". Without --watch the
  // stored pattern text stays but the ticked ports are used.
  if (!options.watches.empty()) {
    chosen.useWatch = true;
    chosen.watch.clear();
    for (const std::string& pattern : options.watches) {
      chosen.watch += (chosen.watch.empty() ? "" : "; ") + pattern;
    }
  } else {
    chosen.useWatch = false;  // the ports chosen last time
  }
  // The flags are set in this order: an operation or a file turns the script off and a script
  // turns it on. Since ParseCommandLine refuses a script with either, at most one of these two
  // kinds of setting applies.
  if (!options.operation.empty()) {
    chosen.operation = *ParseOperation(options.operation);
    chosen.useScript = false;
  }
  if (!options.script.empty()) {
    chosen.script = options.script;
    chosen.useScript = true;
  }
  if (!options.file.empty()) {
    chosen.file = options.file;
    chosen.useScript = false;
  }
  // Only a non-empty --results replaces the stored address.
  if (!options.results.empty()) chosen.results = options.results;
  // The fields now show the merged options and the ports list is refreshed; the Start below reads
  // the fields, not these options.
  station->SetOptions(chosen);
  // For this run only: the stored choice stays the user's.
  station->Start(false);
}

}  // namespace qel
