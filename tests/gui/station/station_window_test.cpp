// The station window against qelsim boards on pseudo-terminals (linked in a
// temporary folder): a tile for every board with its outcome, one failing
// with its reason; a board plugged in while the window watches; Stop and a
// close while boards run; the terminal window's open port refused; the
// settings kept in the profile.

#include "gui/station/station_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/flash/recent_files.h"
#include "core/results/recorder.h"
#include "core/results/records_csv.h"
#include "core/results/store_location.h"
#include "gui/app/recent_scripts.h"
#include "gui/app/short_names.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/station/board_tile.h"
#include "gui/station/results_view.h"
#include "gui/station/station_run.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/qelsim_board.h"
#include "tests/support/silent_server.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {
namespace {

namespace fs = std::filesystem;
using line::Outcome;

constexpr int kLimitMs = 60000;  // a guard that a wait ends, never a speed claim

// Should a FIFO be opened for reading after all, a writer comes after 10 s
// (and goes at once), so that the test ends and fails instead of hanging.
class FifoGuard {
 public:
  explicit FifoGuard(std::string path) : path_(std::move(path)) {
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) return;
      for (int i = 0; i < 2; ++i) {  // a reader and a writer, whichever is blocked
        const int fd = ::open(path_.c_str(), (i == 0 ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~FifoGuard() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  bool Ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    ASSERT_FALSE(dir_.Path().empty());
  }
  void TearDown() override {
    window_.reset();
    boards_.clear();
  }

  // A qelsim board linked as dir/`name`, with `options`.
  std::string StartBoard(const std::string& name, std::vector<std::string> options = {}) {
    const std::string link = dir_ / name;
    options.insert(options.end(), {"--link", link});
    auto board = std::make_unique<test::QelsimBoard>(options);
    EXPECT_TRUE(board->Started()) << board->Err();
    boards_[name] = std::move(board);
    return link;
  }
  std::string WriteImage(size_t size) {
    const std::string path = dir_ / "fw.bin";
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 13 + 7));
    return path;
  }

  StationWindow& MakeWindow(std::string terminalDevice = {}) {
    window_ = std::make_unique<StationWindow>(profile_, recent_,
                                              [terminalDevice] { return terminalDevice; });
    // No system port is offered: the boards are the test's.
    window_->SetPortSource([] { return std::vector<StationPort>{}; });
    window_->show();
    return *window_;
  }
  static StationOptions List(BoardOperation operation, const std::string& file,
                             std::vector<std::string> devices) {
    StationOptions options;
    options.operation = operation;
    options.file = file;
    options.devices = std::move(devices);
    return options;
  }
  bool WaitIdle(StationWindow& window) {
    return QTest::qWaitFor([&] { return !window.Busy(); }, kLimitMs);
  }
  // The records in the SQLite store at `path`, newest first.
  static std::vector<results::ResultRecord> Stored(const std::string& path) {
    std::vector<results::ResultRecord> records;
    std::string error;
    std::unique_ptr<results::ResultsStore> store = results::MakeStore(path, &error);
    EXPECT_NE(store, nullptr) << error;
    if (store == nullptr) return records;
    EXPECT_EQ(store->Open(&error), results::OpenResult::Ok) << error;
    EXPECT_TRUE(store->Query(results::ResultsQuery{}, &records, &error)) << error;
    return records;
  }
  static QString Text(BoardTile* tile, const char* name) {
    auto* label = tile->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
  }

  test::TempDir dir_{"qelstationgui"};
  Profile profile_;
  RecentFiles recent_{profile_};
  test::ScriptedPrompter prompter_;
  std::map<std::string, std::unique_ptr<test::QelsimBoard>> boards_;
  std::unique_ptr<StationWindow> window_;
};

TEST_F(StationWindowTest, EveryBoardGetsATileAndTheFaultyOneFailsWithItsReason) {
  const std::string image = WriteImage(3000);
  const std::string a = StartBoard("a"), b = StartBoard("b");
  const std::string bad = StartBoard("bad", {"--fault", "not-clear:1"});
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::EraseLoad, image, {a, bad, b});
  const std::string store = dir_ / "results.db";
  options.results = store;
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  // The tiles are repainted at most ten times a second: the run hands its
  // news over no faster than that.
  auto* run = window.findChild<StationRun*>();
  ASSERT_NE(run, nullptr);
  std::vector<std::chrono::steady_clock::time_point> deliveries;
  QObject::connect(run, &StationRun::Updated,
                   [&] { deliveries.push_back(std::chrono::steady_clock::now()); });
  ASSERT_TRUE(WaitIdle(window)) << window.StatusText().toStdString();

  ASSERT_EQ(window.Tiles().size(), 3u);
  for (const std::string& device : {a, b}) {
    BoardTile* tile = window.TileOf(device);
    ASSERT_NE(tile, nullptr) << device;
    EXPECT_EQ(tile->Outcome(), Outcome::Done) << tile->Summary().toStdString();
    EXPECT_EQ(Text(tile, "outcome"), "DONE");
    EXPECT_EQ(tile->findChild<QProgressBar*>()->value(), 100);
  }
  BoardTile* failed = window.TileOf(bad);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Outcome(), Outcome::Failed);
  // A word and an icon besides the colour, and the reason.
  EXPECT_EQ(Text(failed, "outcome"), "FAILED");
  EXPECT_FALSE(failed->findChild<QLabel*>(QStringLiteral("icon"))->pixmap().isNull());
  EXPECT_TRUE(Text(failed, "message").contains("QEL: Flash memory not clear"))
      << failed->Summary().toStdString();
  const StationWindow::Totals totals = window.Counts();
  EXPECT_EQ(totals.done, 2);
  EXPECT_EQ(totals.failed, 1);
  EXPECT_EQ(totals.running, 0);
  EXPECT_TRUE(window.TotalsText().startsWith("Done 2    Failed 1    Running 0"))
      << window.TotalsText().toStdString();
  // The question was answered by the setting (Cancel), never by a box.
  EXPECT_TRUE(prompter_.boxes.empty());

  ASSERT_GE(deliveries.size(), 1u);
  // Stamped after the window's own slot has shown the news, whose work
  // varies by a few milliseconds.
  using std::chrono_literals::operator""ms;
  for (size_t i = 1; i < deliveries.size(); ++i) {
    EXPECT_GE(deliveries[i] - deliveries[i - 1], StationRun::kDeliveryPeriod - 20ms);
  }

  // Run again on the failed tile: the same settings on that board alone.
  failed->findChild<QPushButton*>(QStringLiteral("runAgain"))->click();
  EXPECT_TRUE(window.Busy());
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(window.Tiles().size(), 3u);
  EXPECT_EQ(failed->Outcome(), Outcome::Failed);
  EXPECT_EQ(window.Counts().failed, 2);

  // Every board's end, the one run again too, is in the store once the
  // window is gone.
  window_.reset();
  std::multimap<std::string, std::string> recorded;
  for (const results::ResultRecord& record : Stored(store)) {
    recorded.emplace(record.device, record.result);
    EXPECT_EQ(record.operation, "erase-load");
    EXPECT_EQ(record.file, image);
    EXPECT_FALSE(record.station.empty());
  }
  EXPECT_EQ(recorded, (std::multimap<std::string, std::string>{
                          {a, "done"}, {b, "done"}, {bad, "failed"}, {bad, "failed"}}));
}

TEST_F(StationWindowTest, ABoardPluggedInWhileWatchingGetsItsTileAndThePresentOneIsLeftAlone) {
  const std::string image = WriteImage(2000);
  fs::create_directory(dir_.Path() / "dev");
  const std::string present = StartBoard("dev/qel-old");
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::Load, image, {});
  options.useWatch = true;
  options.watch = dir_ / "dev/qel*";
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.StatusText().contains("Watching"); }, kLimitMs))
      << window.StatusText().toStdString();
  EXPECT_TRUE(window.StatusText().contains(QString::fromStdString(present)));

  const std::string fresh = StartBoard("dev/qel1");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        BoardTile* tile = window.TileOf(fresh);
        return tile && tile->Outcome() == Outcome::Done;
      },
      kLimitMs));
  EXPECT_EQ(window.TileOf(present), nullptr);
  EXPECT_EQ(window.Tiles().size(), 1u);
  EXPECT_TRUE(window.Busy());  // still watching

  window.StopAll();
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(window.Counts().done, 1);
  EXPECT_EQ(window.Counts().cancelled, 0);
}

#ifdef QEL_HAVE_LUA
// A script as the operation: each board runs it on its own, the faulty one
// fails with the reason its flash call gave, and each board's record holds
// what its script recorded.
TEST_F(StationWindowTest, AScriptRunsOnEveryBoardAndItsFieldsAreRecorded) {
  const std::string image = WriteImage(3000);
  const std::string good = StartBoard("good");
  const std::string bad = StartBoard("bad", {"--fault", "not-clear:1"});
  const std::string script = dir_ / "step.lua";
  std::ofstream(script) << "assert(qel.erase_load('" << image << "'))\n"
                        << "qel.record{serial = 'SN-1', fw_version = '2.4'}\n";
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::Load, "", {good, bad});
  options.useScript = true;
  options.script = script;
  const std::string store = dir_ / "results.db";
  options.results = store;
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(true)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window)) << window.StatusText().toStdString();
  ASSERT_NE(window.TileOf(good), nullptr);
  ASSERT_NE(window.TileOf(bad), nullptr);
  EXPECT_EQ(window.TileOf(good)->Outcome(), Outcome::Done)
      << window.TileOf(good)->Summary().toStdString();
  EXPECT_EQ(window.TileOf(bad)->Outcome(), Outcome::Failed);
  EXPECT_TRUE(Text(window.TileOf(bad), "message").contains("QEL: Flash memory not clear"))
      << window.TileOf(bad)->Summary().toStdString();
  // The choice is kept, and the script is offered among the recent ones.
  const StationOptions kept = StationOptions::Load(profile_);
  EXPECT_TRUE(kept.useScript);
  EXPECT_EQ(kept.script, script);
  EXPECT_EQ(kept.operation, BoardOperation::Load);
  EXPECT_EQ(RecentScripts(profile_).Load().value(0).toStdString(), script);

  window_.reset();
  const std::vector<results::ResultRecord> records = Stored(store);
  ASSERT_EQ(records.size(), 2u);
  for (const results::ResultRecord& record : records) {
    EXPECT_EQ(record.operation, "script");
    EXPECT_EQ(record.file, script);
    if (record.device == good) {
      EXPECT_EQ(record.result, "done");
      EXPECT_EQ(record.bytesDone, 3000u);
      EXPECT_EQ(record.fields,
                (std::vector<results::RecordField>{{"fw_version", "2.4"}, {"serial", "SN-1"}}));
    } else {
      EXPECT_EQ(record.device, bad);
      EXPECT_EQ(record.result, "failed");
      EXPECT_NE(record.reason.find("QEL: Flash memory not clear"), std::string::npos)
          << record.reason;
      EXPECT_TRUE(record.fields.empty());
    }
  }
}

// A script that cannot be read is named before any board is touched.
TEST_F(StationWindowTest, AMissingScriptIsNamedAndNothingStarts) {
  const std::string good = StartBoard("good");
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::Load, "", {good});
  options.useScript = true;
  options.script = dir_ / "nowhere.lua";
  window.SetOptions(options);
  EXPECT_FALSE(window.Start(false));
  EXPECT_FALSE(window.Busy());
  EXPECT_TRUE(window.StatusText().contains("nowhere.lua")) << window.StatusText().toStdString();
  EXPECT_TRUE(window.Tiles().empty());
}
#endif

// The Results tab shows the station's records, newest first, filtered as
// asked, and exports what it shows; a file there is replaced only when the
// user says so.
TEST_F(StationWindowTest, TheResultsTabShowsTheRunsRecordsAndExportsWhatItShows) {
  const std::string image = WriteImage(1000);
  const std::string a = StartBoard("a");
  const std::string bad = StartBoard("bad", {"--fault", "not-clear:1"});
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::EraseLoad, image, {a, bad});
  options.results = dir_ / "results.db";
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window));

  ResultsView* view = window.Results();
  ASSERT_NE(view, nullptr);
  auto* table = view->findChild<QTableWidget*>(QStringLiteral("records"));
  ASSERT_NE(table, nullptr);
  // Showing the tab reads the store; the recorder writes on its own thread,
  // so the records may come a read later.
  window.findChild<QTabWidget*>()->setCurrentWidget(view);
  auto readUntil = [&](size_t rows) {
    return QTest::qWaitFor(
        [&] {
          if (view->Reading()) return false;
          if (view->Shown().size() == rows) return true;
          view->Refresh();
          return false;
        },
        kLimitMs);
  };
  ASSERT_TRUE(readUntil(2)) << view->Note().toStdString();
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_GE(view->Shown()[0].started, view->Shown()[1].started);  // newest first
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(table->item(row, 1)->text().toStdString(), view->Shown()[row].device);
  }

  view->findChild<QCheckBox*>(QStringLiteral("failedOnly"))->setChecked(true);
  ASSERT_TRUE(readUntil(1)) << view->Note().toStdString();
  EXPECT_EQ(view->Shown()[0].device, bad);
  EXPECT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 2)->text(), "failed");

  view->findChild<QLineEdit*>(QStringLiteral("since"))->setText(QStringLiteral("yesterday"));
  view->Refresh();
  EXPECT_FALSE(view->Reading());
  EXPECT_TRUE(view->Note().contains("\"yesterday\" is not a time")) << view->Note().toStdString();
  EXPECT_EQ(view->Shown().size(), 1u);

  // Export CSV writes what is shown: the failed board's record alone.
  const QString csv = QString::fromStdString(dir_ / "out.csv");
  view->SetSaveChooser([&](QWidget*, const QString&) { return csv; });
  ASSERT_TRUE(view->ExportCsv()) << view->Note().toStdString();
  auto read = [&] {
    std::ifstream in(csv.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string written = read();
  EXPECT_EQ(written, results::RecordsCsv(view->Shown()));
  EXPECT_NE(written.find(bad), std::string::npos);
  EXPECT_EQ(written.find(a + ","), std::string::npos);
  EXPECT_TRUE(prompter_.boxes.empty());

  // The file is there now: No leaves it as it was, Yes replaces it.
  std::ofstream(csv.toStdString(), std::ios::trunc) << "mine\n";
  prompter_.answers = {Answer::No};
  EXPECT_FALSE(view->ExportCsv());
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_TRUE(prompter_.boxes[0].text.contains(csv));
  EXPECT_EQ(read(), "mine\n");
  prompter_.answers = {Answer::Yes};
  EXPECT_TRUE(view->ExportCsv());
  EXPECT_EQ(read(), written);
}

// Export CSV replaces only a regular file: a FIFO or a folder chosen as the
// target is named and left as it is, even after Yes to a question.
TEST_F(StationWindowTest, ExportCsvRefusesWhatIsNotARegularFile) {
  ResultsView view([this] { return dir_ / "none.db"; });
  const std::string fifo = dir_ / "pipe.csv";
  FifoGuard guard(fifo);
  ASSERT_TRUE(guard.Ok());
  const std::string folder = dir_ / "folder.csv";
  fs::create_directory(folder);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "a FIFO, not a regular file"},
      {folder, "a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    view.SetSaveChooser([&](QWidget*, const QString&) { return QString::fromStdString(c.path); });
    prompter_.answers = {Answer::Yes};
    EXPECT_FALSE(view.ExportCsv());
    EXPECT_EQ(view.Note().toStdString(), "Not exported: " + c.path + " is " + c.reason + ".");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
}

// A store that is a FIFO or a device is named by the Results tab and never
// opened: a FIFO would hold the reader (and the window's close, which waits
// for it) until someone writes to it. A store not made yet shows no records.
TEST_F(StationWindowTest, TheResultsTabNamesAStoreThatIsNotARegularFile) {
  const std::string fifo = dir_ / "pipe.db";
  FifoGuard guard(fifo);
  ASSERT_TRUE(guard.Ok());
  const struct {
    std::string store;
    std::string note;
  } cases[] = {
      {fifo, "FIFO"},
      {"/dev/null", "device"},
      {dir_.Path().string(), "folder"},
      {(dir_.Path() / "missing" / "results.db").string(), "0 record(s)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    auto view = std::make_unique<ResultsView>([&c] { return c.store; });
    QSignalSpy loaded(view.get(), &ResultsView::Loaded);
    view->Refresh();
    if (view->Reading()) {
      EXPECT_TRUE(loaded.wait(kLimitMs));
    }
    const std::string note = view->Note().toStdString();
    EXPECT_NE(note.find(c.note), std::string::npos) << note;
    if (c.note[0] != '0') {
      EXPECT_NE(note.find(c.store), std::string::npos) << note;
    }
    view.reset();  // waits for its reader
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// What the records name is shown with control characters escaped and a
// very long value shortened; the export keeps the records as they are.
TEST_F(StationWindowTest, TheResultsTabShowsControlCharactersEscapedAndLongValuesShortened) {
  const std::string path = dir_ / "odd.db";
  results::ResultRecord r;
  {
    std::string error;
    std::unique_ptr<results::ResultsStore> store = results::MakeStore(path, &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_EQ(store->Open(&error), results::OpenResult::Ok) << error;
    r.id = "odd";
    r.started = r.ended = "2026-12-13T10:00:00.000Z";
    r.station = "bench\x1b]0;owned\x07";
    r.device = "/dev/ttyUSB0\x1b[2J";
    r.operation = "load";
    r.result = "failed";
    r.reason = std::string(100000, 'r');
    r.fields.push_back({"serial", "A\r\nB"});
    int added = 0;
    ASSERT_TRUE(store->Append({r}, &added, &error)) << error;
  }
  ResultsView view([&] { return path; });
  QSignalSpy loaded(&view, &ResultsView::Loaded);
  view.Refresh();
  ASSERT_TRUE(loaded.wait(kLimitMs));
  ASSERT_EQ(view.Shown().size(), 1u) << view.Note().toStdString();
  auto* table = view.findChild<QTableWidget*>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("/dev/ttyUSB0\\x1b[2J"));
  EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("serial=A\\x0d\\x0aB"));
  EXPECT_EQ(table->item(0, 7)->text(), QStringLiteral("bench\\x1b]0;owned\\x07"));
  EXPECT_LT(table->item(0, 5)->text().size(), 1000);
  EXPECT_EQ(view.Shown()[0].device, r.device);  // the record itself as stored
  // A filter typed with an escape and of 100,000 characters is named so.
  view.findChild<QLineEdit*>(QStringLiteral("since"))
      ->setText(QStringLiteral("x\x1b") + QString(100000, QLatin1Char('y')));
  view.Refresh();
  const QString note = view.Note();
  EXPECT_TRUE(note.contains(QStringLiteral("x\\x1b"))) << note.left(200).toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("is not a time"))) << note.left(200).toStdString();
  EXPECT_LT(note.size(), 1000);
}

// More records than the view shows: the newest kMaxRows, and a note says so.
TEST_F(StationWindowTest, TheResultsTabShowsTheNewestRecordsAndSaysThatThereAreMore) {
  const std::string path = dir_ / "many.db";
  {
    std::string error;
    std::unique_ptr<results::ResultsStore> store = results::MakeStore(path, &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_EQ(store->Open(&error), results::OpenResult::Ok) << error;
    std::vector<results::ResultRecord> records;
    for (int i = 0; i <= ResultsView::kMaxRows; ++i) {
      results::ResultRecord r;
      r.id = "r" + std::to_string(i);
      char started[40];
      std::snprintf(started, sizeof started, "2026-12-13T10:%02d:%02d.000Z", i / 60 % 60, i % 60);
      r.started = r.ended = started;
      r.station = "s";
      r.device = "/dev/ttyUSB" + std::to_string(i);
      r.operation = "load";
      r.result = "done";
      records.push_back(std::move(r));
    }
    int added = 0;
    ASSERT_TRUE(store->Append(records, &added, &error)) << error;
  }
  StationWindow& window = MakeWindow();
  StationOptions options;
  options.results = path;
  window.SetOptions(options);
  ResultsView* view = window.Results();
  QSignalSpy loaded(view, &ResultsView::Loaded);
  view->Refresh();
  ASSERT_TRUE(loaded.wait(kLimitMs));
  ASSERT_EQ(view->Shown().size(), static_cast<size_t>(ResultsView::kMaxRows));
  EXPECT_EQ(view->Shown().front().id, "r" + std::to_string(ResultsView::kMaxRows));
  EXPECT_TRUE(view->Note().contains("newest 1000")) << view->Note().toStdString();
}

// Boards slow to erase, so that Stop and the close find them running.
class StationStopTest : public StationWindowTest {
 protected:
  std::vector<std::string> SlowBoards() {
    std::vector<std::string> links;
    for (const char* name : {"s1", "s2", "s3"}) {
      links.push_back(StartBoard(name, {"--erase-ms-per-kib", "2000"}));
    }
    return links;
  }
  bool WaitAllRunning(StationWindow& window, size_t count) {
    return QTest::qWaitFor(
        [&] {
          const auto tiles = window.Tiles();
          size_t running = 0;
          for (BoardTile* tile : tiles) running += tile->Running() ? 1 : 0;
          return tiles.size() == count && running == count;
        },
        kLimitMs);
  }
};

TEST_F(StationStopTest, StopDuringARunCancelsEveryBoard) {
  const std::string image = WriteImage(64 * 1024);
  StationWindow& window = MakeWindow();
  window.SetOptions(List(BoardOperation::EraseLoad, image, SlowBoards()));
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitAllRunning(window, 3));
  EXPECT_EQ(window.Counts().running, 3);

  window.findChild<QPushButton*>(QStringLiteral("stopAll"))->click();
  ASSERT_TRUE(WaitIdle(window));
  for (BoardTile* tile : window.Tiles()) {
    EXPECT_EQ(tile->Outcome(), Outcome::Cancelled) << tile->Summary().toStdString();
    EXPECT_EQ(Text(tile, "outcome"), "CANCELLED");
  }
  EXPECT_EQ(window.Counts().cancelled, 3);
  EXPECT_EQ(window.Counts().running, 0);
  EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("start"))->isEnabled());
}

TEST_F(StationStopTest, CancelOnATileEndsThatBoardAloneAndEachEndIsToldOnce) {
  const std::string image = WriteImage(64 * 1024);
  StationWindow& window = MakeWindow();
  const std::vector<std::string> links = SlowBoards();
  window.SetOptions(List(BoardOperation::EraseLoad, image, links));
  std::vector<std::string> ended;
  QObject::connect(&window, &StationWindow::BoardEnded,
                   [&](const line::BoardState& board, const line::ReportHeader& header) {
                     ended.push_back(board.device + " " + line::OutcomeName(board.outcome));
                     EXPECT_EQ(header.file, image);
                     EXPECT_EQ(header.size, 64u * 1024);
                   });
  ASSERT_TRUE(window.Start(false));
  ASSERT_TRUE(WaitAllRunning(window, 3));

  BoardTile* one = window.TileOf(links[1]);
  ASSERT_NE(one, nullptr);
  one->findChild<QPushButton*>(QStringLiteral("cancelBoard"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !one->Running(); }, kLimitMs));
  EXPECT_EQ(one->Outcome(), Outcome::Cancelled);
  EXPECT_EQ(window.Counts().running, 2);
  EXPECT_TRUE(window.TileOf(links[0])->Running());
  EXPECT_TRUE(window.TileOf(links[2])->Running());
  EXPECT_EQ(ended, (std::vector<std::string>{links[1] + " cancelled"}));

  window.StopAll();
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(ended.size(), 3u);
  EXPECT_EQ(window.Counts().cancelled, 3);
}

TEST_F(StationStopTest, ClosingTheWindowCancelsTheBoardsAndClosesOnceTheyEnded) {
  const std::string image = WriteImage(64 * 1024);
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::EraseLoad, image, SlowBoards());
  const std::string store = dir_ / "results.db";
  options.results = store;
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false));
  ASSERT_TRUE(WaitAllRunning(window, 3));

  bool idle = false;
  QObject::connect(&window, &StationWindow::Idle, [&] { idle = true; });
  // The close waits for the boards: the window stays, busy, and answers.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("start"))->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kLimitMs));
  EXPECT_TRUE(idle);
  EXPECT_FALSE(window.Busy());
  for (BoardTile* tile : window.Tiles()) EXPECT_EQ(tile->Outcome(), Outcome::Cancelled);
  // The cancelled boards are recorded as such before the window is gone.
  window_.reset();
  const std::vector<results::ResultRecord> records = Stored(store);
  EXPECT_EQ(records.size(), 3u);
  for (const results::ResultRecord& record : records) EXPECT_EQ(record.result, "cancelled");
}

// The terminal window's open port is refused, whether ticked or typed.
// A results server that takes the connection and never answers holds the
// window's end only a few seconds: the board's record then waits in the
// spool, to be sent when the server is back.
TEST_F(StationWindowTest, ClosingWithASilentResultsServerEndsAndKeepsTheRecordInTheSpool) {
  test::SilentServer server;
  const std::string uri = server.PostgresUri();
  const std::string data = dir_ / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  const std::string image = WriteImage(500);
  const std::string a = StartBoard("a");
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::EraseLoad, image, {a});
  options.results = uri;
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window)) << window.StatusText().toStdString();
  const auto start = std::chrono::steady_clock::now();
  window_.reset();
  // A guard that the end comes, far below the connection's own limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const std::vector<results::ResultRecord> spooled = Stored(results::SpoolPath(uri));
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled.front().device, a);
  EXPECT_EQ(spooled.front().result, "done");
}

TEST_F(StationWindowTest, TheTerminalWindowsOpenPortIsRefused) {
  const std::string image = WriteImage(100);
  const std::string a = StartBoard("a"), b = StartBoard("b");
  fs::create_symlink(b, dir_ / "b-link");
  auto frame = std::make_unique<CMainFrame>(profile_, FrameOptions{b, 0});
  ASSERT_TRUE(frame->Create());
  frame->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  frame->Action(cmd::kProduction)->trigger();
  StationWindow* window = frame->Station();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The same board under another name is the same port.
  window->SetOptions(List(BoardOperation::Load, image, {a, dir_ / "b-link"}));
  EXPECT_FALSE(window->Start(false));
  EXPECT_FALSE(window->Busy());
  EXPECT_TRUE(window->Tiles().empty());
  EXPECT_TRUE(window->StatusText().contains("terminal window's open port"))
      << window->StatusText().toStdString();
  // Without it the rest runs, and the terminal keeps its port.
  window->SetOptions(List(BoardOperation::Load, image, {a}));
  ASSERT_TRUE(window->Start(false));
  ASSERT_TRUE(WaitIdle(*window));
  EXPECT_EQ(window->TileOf(a)->Outcome(), Outcome::Done);
  EXPECT_TRUE(frame->Comm().IsPortOpen());
  frame->Comm().SetPortOpen(false);
}

TEST_F(StationWindowTest, TheChoiceIsKeptInTheProfileWhenStartedFromTheWindow) {
  const std::string image = WriteImage(100);
  const std::string a = StartBoard("a");
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::Load, image, {a, "tcp://127.0.0.1:1"});
  options.answerRetry = true;
  options.watch = "/dev/ttyUSB*";
  window.SetOptions(options);
  // The typed devices are shown in the field they were typed in.
  const StationOptions shown = window.Options();
  EXPECT_EQ(shown.devices, options.devices);
  EXPECT_FALSE(shown.useWatch);

  // A start for once leaves the profile alone; one from the window keeps it.
  window.Start(false);
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_TRUE(StationOptions::Load(profile_).devices.empty());
  window.findChild<QPushButton*>(QStringLiteral("start"))->click();
  ASSERT_TRUE(WaitIdle(window));
  const StationOptions kept = StationOptions::Load(profile_);
  EXPECT_EQ(kept.operation, BoardOperation::Load);
  EXPECT_EQ(kept.file, image);
  EXPECT_EQ(kept.devices, options.devices);
  EXPECT_EQ(kept.watch, "/dev/ttyUSB*");
  EXPECT_FALSE(kept.useWatch);
  EXPECT_TRUE(kept.answerRetry);
  // The network device that does not answer fails with the reason.
  BoardTile* net = window.TileOf("tcp://127.0.0.1:1");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->Outcome(), Outcome::Failed);
  EXPECT_FALSE(Text(net, "message").isEmpty());
}

// A board that fails before the window hears that it started (a device
// that does not exist) is counted each time it is run, on the same tile.
TEST_F(StationWindowTest, EveryRunOfABoardThatFailsAtOnceIsCounted) {
  const std::string missing = dir_ / "missing";
  StationWindow& window = MakeWindow();
  window.SetOptions(List(BoardOperation::Load, WriteImage(100), {missing}));
  ASSERT_TRUE(window.Start(false));
  ASSERT_TRUE(WaitIdle(window));
  BoardTile* tile = window.TileOf(missing);
  ASSERT_NE(tile, nullptr);
  for (int run = 2; run <= 4; ++run) {
    tile->findChild<QPushButton*>(QStringLiteral("runAgain"))->click();
    ASSERT_TRUE(WaitIdle(window));
    EXPECT_EQ(window.Counts().failed, run);
  }
  EXPECT_EQ(window.Tiles().size(), 1u);
  EXPECT_EQ(tile->Outcome(), Outcome::Failed);
  EXPECT_TRUE(Text(tile, "message").contains("No such file or directory"))
      << tile->Summary().toStdString();
}

// A station that runs all day on boards with names of their own keeps a
// bounded number of tiles: a new board takes the place of the oldest ended
// one, and the totals keep counting.
TEST_F(StationWindowTest, ANewBoardsTileTakesThePlaceOfTheOldestEndedOne) {
  const std::string image = WriteImage(100);
  StationWindow& window = MakeWindow();
  window.SetTileLimit(2);
  window.SetOptions(List(BoardOperation::Load, image, {dir_ / "m1", dir_ / "m2"}));
  ASSERT_TRUE(window.Start(false));
  ASSERT_TRUE(WaitIdle(window));
  ASSERT_EQ(window.Tiles().size(), 2u);
  window.SetOptions(List(BoardOperation::Load, image, {dir_ / "m3"}));
  ASSERT_TRUE(window.Start(false));
  ASSERT_TRUE(WaitIdle(window));
  ASSERT_EQ(window.Tiles().size(), 2u);
  EXPECT_EQ(window.TileOf(dir_ / "m1"), nullptr);
  EXPECT_NE(window.TileOf(dir_ / "m2"), nullptr);
  EXPECT_NE(window.TileOf(dir_ / "m3"), nullptr);
  EXPECT_EQ(window.Counts().failed, 3);
}

// What the fields name that cannot be used (a download file, a script or a
// results store that is a FIFO, a device or a folder, an empty download
// file, a store that is the download file itself or in a missing folder) is
// named in the window before any board is touched: nothing starts, no tile
// appears, and no FIFO holds the window up.
TEST_F(StationWindowTest, WhatTheFieldsNameIsCheckedBeforeAnyBoardIsTouched) {
  const std::string image = WriteImage(100);
  const std::string good = StartBoard("good");
  const std::string fifo = dir_ / "pipe";
  FifoGuard guard(fifo);
  ASSERT_TRUE(guard.Ok());
  const std::string empty = dir_ / "empty.bin";
  std::ofstream(empty).close();
  const std::string folder = dir_.Path().string();
  const std::string script = dir_ / "ok.lua";
  std::ofstream(script) << "print('hi')\n";
  struct Case {
    std::string file;
    std::string script;  // a script run in place of the operation
    std::string store;   // empty: the store in the test's folder
    std::string named;   // what the window names
    std::string reason;  // and the words that say why
  } cases[] = {
      {fifo, "", "", fifo, "FIFO"},
      {folder, "", "", folder, "folder"},
      {"/dev/null", "", "", "/dev/null", "device"},
      {empty, "", "", empty, "empty"},
      {"", "", "", "No file to download", ""},
#ifdef QEL_HAVE_LUA
      {"", fifo, "", fifo, "FIFO"},
      {"", "/dev/null", "", "/dev/null", "device"},
      {"", folder, "", folder, "folder"},
      {"", script, fifo, fifo, "FIFO"},
#endif
      {image, "", fifo, fifo, "FIFO"},
      {image, "", "/dev/null", "/dev/null", "device"},
      {image, "", folder, folder, "folder"},
      {image, "", image, image, "download file"},
      {image, "", (dir_.Path() / "missing" / "results.db").string(), dir_ / "missing", "not exist"},
  };
  StationWindow& window = MakeWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " | " + c.script + " | " + c.store);
    StationOptions options = List(BoardOperation::EraseLoad, c.file, {good});
    options.useScript = !c.script.empty();
    options.script = c.script;
    options.results = c.store.empty() ? dir_ / "results.db" : c.store;
    window.SetOptions(options);
    EXPECT_FALSE(window.Start(false));
    const std::string status = window.StatusText().toStdString();
    EXPECT_NE(status.find(c.named), std::string::npos) << status;
    EXPECT_NE(status.find(c.reason), std::string::npos) << status;
    EXPECT_TRUE(window.Tiles().empty());
    if (window.Busy()) {
      window.StopAll();
      ASSERT_TRUE(WaitIdle(window));
    }
  }
  // The board was left alone: a run with what can be used takes it at once.
  StationOptions options = List(BoardOperation::Load, image, {good});
  options.results = dir_ / "results.db";
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(window.TileOf(good)->Outcome(), Outcome::Done);
  // Run again checks the store as Start does.
  options.results = fifo;
  window.SetOptions(options);
  auto* again = window.TileOf(good)->findChild<QPushButton*>(QStringLiteral("runAgain"));
  ASSERT_NE(again, nullptr);
  again->click();
  EXPECT_FALSE(window.Busy());
  EXPECT_TRUE(window.StatusText().contains(QString::fromStdString(fifo)))
      << window.StatusText().toStdString();
  EXPECT_EQ(window.TileOf(good)->Outcome(), Outcome::Done);
  // With Record=0 no store is used, and none is looked at.
  profile_.WriteProfileInt("Results", "Record", 0);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(window.TileOf(good)->Outcome(), Outcome::Done);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Names with control characters (typed, or from a profile) show them
// escaped on the tile and in the status line, never raw; a name too long
// for any screen is shortened in the middle.
TEST_F(StationWindowTest, NamesWithControlCharactersShowEscapedAndLongOnesShortened) {
  const std::string image = WriteImage(100);
  const std::string odd = dir_ / "board\x1b[31m\x07";
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::Load, image, {odd});
  options.results = dir_ / "results.db";
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window));
  BoardTile* tile = window.TileOf(odd);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->Outcome(), Outcome::Failed);  // no such device
  const auto hasControl = [](const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 0x20 && c != QLatin1Char('\n')) return true;
    }
    return false;
  };
  const QString device = Text(tile, "device").remove(QLatin1Char('\n'));
  EXPECT_TRUE(device.contains(QStringLiteral("board\\x1b[31m\\x07"))) << device.toStdString();
  EXPECT_FALSE(hasControl(device)) << device.toStdString();
  EXPECT_FALSE(hasControl(Text(tile, "message"))) << Text(tile, "message").toStdString();
  // A file name with control characters and one of 100,000 characters.
  const std::string longName = dir_ / std::string(100000, 'x');
  for (const std::string& file : {dir_ / "fw\x1b[2J.bin", longName}) {
    options.file = file;
    window.SetOptions(options);
    EXPECT_FALSE(window.Start(false));
    const QString status = window.StatusText();
    EXPECT_FALSE(hasControl(status)) << status.toStdString();
    EXPECT_LT(status.size(), 2000) << status.left(300).toStdString();
  }
  EXPECT_TRUE(window.StatusText().contains(QChar(0x2026)));  // shortened in the middle
}

// The fields give back whole what they were given, however long: a list of
// 3000 devices, a long pattern and a long path (a field once kept the first
// 32767 characters, and the station ran on what was left).
TEST_F(StationWindowTest, LongFieldsAreKeptWhole) {
  StationWindow& window = MakeWindow();
  StationOptions options;
  for (int i = 0; i < 3000; ++i) options.devices.push_back(dir_ / ("board-" + std::to_string(i)));
  options.file = dir_ / std::string(40000, 'f');
  options.watch = std::string(40000, 'w') + "*";
  options.script = dir_ / (std::string(40000, 's') + ".lua");
  window.SetOptions(options);
  const StationOptions shown = window.Options();
  EXPECT_EQ(shown.devices, options.devices);
  EXPECT_EQ(shown.file, options.file);
  EXPECT_EQ(shown.watch, options.watch);
  EXPECT_EQ(shown.script, options.script);
}

// A device's name is shown whole on its tile however narrow the tile: in
// lines that fit its width (a by-id name was cut off after "A50285"), and
// the tile as tall as they need (a third line once hid under the outcome).
TEST_F(StationWindowTest, ATileShowsTheWholeNameOfItsDevice) {
  const std::string image = WriteImage(100);
  const std::vector<std::string> devices = {
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
      dir_ / "x\x1b",
      "rfc2217://[fe80::1234:5678:9abc:def0]:4001",
  };
  StationWindow& window = MakeWindow();
  StationOptions options = List(BoardOperation::Load, image, devices);
  options.results = dir_ / "results.db";
  window.SetOptions(options);
  ASSERT_TRUE(window.Start(false)) << window.StatusText().toStdString();
  ASSERT_TRUE(WaitIdle(window));
  QTest::qWait(50);  // the tiles' layout settles
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    BoardTile* tile = window.TileOf(device);
    ASSERT_NE(tile, nullptr);
    auto* label = tile->findChild<QLabel*>(QStringLiteral("device"));
    auto* outcome = tile->findChild<QLabel*>(QStringLiteral("outcome"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(outcome, nullptr);
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.join(QString()), EscapeControls(QString::fromStdString(device)));
    for (const QString& line : lines) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
          << line.toStdString();
    }
    EXPECT_GE(label->height(), label->sizeHint().height());
    EXPECT_LE(label->geometry().bottom(), outcome->geometry().top());
    EXPECT_TRUE(tile->rect().contains(label->geometry()));
  }
}

TEST(StationOptionsTest, DevicesAndOperationsAreReadAsTyped) {
  EXPECT_EQ(SplitDevices(" tcp://a:1, rfc2217://b:2;/dev/ttyUSB0\t\n,"),
            (std::vector<std::string>{"tcp://a:1", "rfc2217://b:2", "/dev/ttyUSB0"}));
  EXPECT_TRUE(SplitDevices(" , ;").empty());
  EXPECT_EQ(ParseOperation("erase-load"), BoardOperation::EraseLoad);
  EXPECT_EQ(ParseOperation("reset"), BoardOperation::Reset);
  EXPECT_FALSE(ParseOperation("flash").has_value());
  EXPECT_FALSE(ParseOperation("").has_value());
}

}  // namespace
}  // namespace qel
