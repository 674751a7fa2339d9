/*
 * Shows the results store's records in a table and exports them as CSV. Refresh turns the filter
 * fields into a query, checks an existing store path, then starts `reader_`, which calls
 * ReadRecordsAt off the GUI thread and posts its outcome back as a queued call to Show. Show fills
 * `shown_` and the table and runs a Refresh that was asked for meanwhile. `reading_` and `again_`
 * are read and written only in Refresh and Show, which both run on the GUI thread. ExportCsv
 * writes `shown_` through QSaveFile after checking what lies at the chosen path.
 */
#include "gui/station/results_view.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/results/recorder.h"
#include "core/results/records_csv.h"
#include "core/results/results_store.h"
#include "core/results/store_location.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/app/short_names.h"

namespace qel {
namespace {

// What an existing `path` is when it is not a regular file ("a FIFO, not a
// regular file"); empty for a regular file and for nothing there.
QString NotRegular(const QString& path) {
  namespace fs = std::filesystem;
  // An error from status, such as a missing parent folder, gives an empty result, so the export
  // goes on and any failure is reported by the write. `fs::status` follows symbolic links, so a
  // link to a FIFO counts as a FIFO.
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(path.toStdU16String()), ec);
  if (ec || !fs::exists(status) || fs::is_regular_file(status)) return {};
  if (fs::is_directory(status)) return QStringLiteral("a folder, not a regular file");
  if (fs::is_fifo(status)) return QStringLiteral("a FIFO, not a regular file");
  if (fs::is_character_file(status) || fs::is_block_file(status)) {
    return QStringLiteral("a device, not a regular file");
  }
  return QStringLiteral("not a regular file");
}

// DontConfirmOverwrite leaves ExportCsv's own question as the only one asked before a file is
// replaced.
QString ChooseSave(QWidget* parent, const QString& suggested) {
  // The view asks before it replaces a file, once, in its own words.
  return QFileDialog::getSaveFileName(parent, QStringLiteral("Export the records as CSV"),
                                      suggested, QStringLiteral("CSV Files (*.csv);;All Files (*)"),
                                      nullptr, QFileDialog::DontConfirmOverwrite);
}

// "2026-12-13T10:27:40.123Z" as "2026-12-13 10:27:40".
QString TableTime(const std::string& time) {
  // Keeps the first 19 characters, the date and the time to the second. The 'T' at index 10
  // becomes a space. A string of 10 or fewer characters passes unchanged.
  std::string t = time.substr(0, 19);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return ToQString(t);
}

// Joins the fields as "name=value" pairs separated by ", ": fields a=1 and b=2 give "a=1, b=2". A
// record without fields gives an empty cell.
QString Fields(const results::ResultRecord& r) {
  QString text;
  for (const results::RecordField& f : r.fields) {
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += ToQString(f.name) + QLatin1Char('=') + ToQString(f.value);
  }
  return text;
}

// A cell's text: what a board, a script or a station named may hold
// control characters, shown escaped, and may be of any length, shown
// shortened in the middle so that a column stays within reach (the export
// keeps both as they are).
QString Cell(const QString& text) {
  // The length is measured after escaping, so escapes count. A longer text keeps its first 200 and
  // last 199 characters around one ellipsis: 400 characters in all.
  constexpr qsizetype kMaxCell = 400;
  QString shown = EscapeControls(text);
  if (shown.size() > kMaxCell) {
    shown = shown.left(kMaxCell / 2) + QChar(0x2026) + shown.right(kMaxCell / 2 - 1);
  }
  return shown;
}

// The order must match the `cells` array built in Show; the column count comes from this array.
const char* const kHeaders[] = {"Started (UTC)", "Device", "Result",  "Operation", "Seconds",
                                "Reason",        "Fields", "Station", "File"};

}  // namespace

// `chooser_` starts as the real save dialog; SetSaveChooser can replace it.
ResultsView::ResultsView(Location location, QWidget* parent)
    : QWidget(parent), location_(std::move(location)), chooser_(&ChooseSave) {
  setObjectName(QStringLiteral("resultsView"));
  since_ = new QLineEdit(this);
  since_->setObjectName(QStringLiteral("since"));
  since_->setPlaceholderText(QStringLiteral("2026-12-13 or 2026-12-13T10:00"));
  until_ = new QLineEdit(this);
  until_->setObjectName(QStringLiteral("until"));
  until_->setPlaceholderText(QStringLiteral("(before this moment)"));
  device_ = new QLineEdit(this);
  device_->setObjectName(QStringLiteral("device"));
  station_ = new QLineEdit(this);
  station_->setObjectName(QStringLiteral("station"));
  failedOnly_ = new QCheckBox(QStringLiteral("Failed and cancelled &only"), this);
  failedOnly_->setObjectName(QStringLiteral("failedOnly"));
  refresh_ = new QPushButton(QStringLiteral("&Refresh"), this);
  refresh_->setObjectName(QStringLiteral("refreshResults"));
  export_ = new QPushButton(QStringLiteral("&Export CSV..."), this);
  export_->setObjectName(QStringLiteral("exportCsv"));
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("resultsNote"));
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  table_ = new QTableWidget(0, static_cast<int>(std::size(kHeaders)), this);
  table_->setObjectName(QStringLiteral("records"));
  QStringList headers;
  for (const char* h : kHeaders) headers << QString::fromLatin1(h);
  table_->setHorizontalHeaderLabels(headers);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);

  auto* form = new QFormLayout;
  auto* times = new QHBoxLayout;
  times->addWidget(since_);
  times->addWidget(new QLabel(QStringLiteral("&until:"), this));
  times->addWidget(until_);
  // Item 1 is the "until:" label just added; as its buddy, `until_` takes the focus on its
  // mnemonic.
  static_cast<QLabel*>(times->itemAt(1)->widget())->setBuddy(until_);
  auto* sinceLabel = new QLabel(QStringLiteral("&Since (UTC):"), this);
  sinceLabel->setBuddy(since_);
  form->addRow(sinceLabel, times);
  auto* who = new QHBoxLayout;
  who->addWidget(device_);
  auto* stationLabel = new QLabel(QStringLiteral("S&tation:"), this);
  stationLabel->setBuddy(station_);
  who->addWidget(stationLabel);
  who->addWidget(station_);
  auto* deviceLabel = new QLabel(QStringLiteral("&Device:"), this);
  deviceLabel->setBuddy(device_);
  form->addRow(deviceLabel, who);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(failedOnly_);
  buttons->addStretch(1);
  buttons->addWidget(refresh_);
  buttons->addWidget(export_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(note_);
  layout->addWidget(table_, 1);

  connect(refresh_, &QPushButton::clicked, this, &ResultsView::Refresh);
  connect(export_, &QPushButton::clicked, this, [this] { ExportCsv(); });
  // Enter in any filter field, or toggling the check box, reads again with the new filters.
  for (QLineEdit* edit : {since_, until_, device_, station_}) {
    connect(edit, &QLineEdit::returnPressed, this, &ResultsView::Refresh);
  }
  connect(failedOnly_, &QCheckBox::toggled, this, &ResultsView::Refresh);
}

ResultsView::~ResultsView() {
  // The reader thread captures `this`, so it must have finished before the members it uses go
  // away.
  if (reader_.joinable()) reader_.join();
}

void ResultsView::Say(const QString& text) {
  // Names in it come from the fields, the store and the user's files.
  note_->setText(ShortenLongNames(EscapeControls(text, true)));
}

QString ResultsView::Note() const {
  return note_->text();
}

void ResultsView::Refresh() {
  // A read already runs: only note the wish; Show starts the next read once this one is shown.
  if (reading_) {
    again_ = true;
    return;
  }
  results::ResultsQuery query;
  const std::pair<QLineEdit*, std::string*> times[] = {{since_, &query.since},
                                                       {until_, &query.until}};
  // An empty field leaves its bound unset. A text ParseTime rejects stops here with a note:
  // nothing is read and Loaded is not emitted.
  for (const auto& [edit, out] : times) {
    const std::string text = ToStdString(edit->text().trimmed());
    if (!text.empty() && !results::ParseTime(text, out)) {
      Say(QStringLiteral("\"%1\" is not a time: give 2026-12-13, 2026-12-13T10:00 or "
                         "2026-12-13T10:00:00Z.")
              .arg(ToQString(text)));
      return;
    }
  }
  query.device = ToStdString(device_->text().trimmed());
  query.station = ToStdString(station_->text().trimmed());
  query.failedOnly = failedOnly_->isChecked();
  // One more than is shown tells that there are more.
  query.limit = kMaxRows + 1;
  const std::string location = location_();
  // A store that is there but cannot be one (a FIFO, a device, a folder) is
  // named as what it is, and not opened; one not made yet has no records.
  std::error_code ec;
  // A failing `exists` counts as absent, so the read goes ahead. Only a path that exists is
  // checked; a bad one ends the refresh with a note and Loaded, without a thread.
  if (std::filesystem::exists(location, ec)) {
    if (const std::optional<std::string> problem = results::CheckStorePath(location, {})) {
      Say(QStringLiteral("The records could not be read: ") + ToQString(*problem));
      emit Loaded();
      return;
    }
  }
  // `reading_` was false, so the previous reader has already posted its Show; the join only waits
  // for that thread to return.
  if (reader_.joinable()) reader_.join();  // it has ended: its result was shown
  reading_ = true;
  Say(QStringLiteral("Reading the records..."));
  // `location` and `query` are copied into the thread. The records are held in a shared_ptr so
  // that the posted lambda, which may be copied, shares one vector instead of copying it.
  reader_ = std::thread([this, location, query] {
    auto records = std::make_shared<std::vector<results::ResultRecord>>();
    std::string error;
    const bool ok = results::ReadRecordsAt(location, query, records.get(), &error);
    // The destructor joins this thread: the view is there to be posted to.
    QMetaObject::invokeMethod(
        this, [this, ok, records, error] { Show(ok, std::move(*records), error); },
        Qt::QueuedConnection);
  });
}

void ResultsView::Show(bool ok, std::vector<results::ResultRecord> records,
                       const std::string& error) {
  // Cleared first, so that the Refresh replayed below is not taken for one that arrives during a
  // read.
  reading_ = false;
  if (!ok) {
    Say(QStringLiteral("The records could not be read: ") + ToQString(error));
  } else {
    const bool more = records.size() > static_cast<size_t>(kMaxRows);
    // For example, 1001 records are cut to 1000 and the note says more match.
    if (more) records.resize(kMaxRows);
    shown_ = std::move(records);
    // Clearing the row count first removes every old item before the new rows are made.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
      const results::ResultRecord& r = shown_[static_cast<size_t>(row)];
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
      const QString cells[] = {TableTime(r.started),
                               Cell(ToQString(r.device)),
                               Cell(ToQString(r.result)),
                               Cell(ToQString(r.operation)),
                               QString::fromLatin1(seconds),
                               Cell(ToQString(r.reason)),
                               Cell(Fields(r)),
                               Cell(ToQString(r.station)),
                               Cell(ToQString(r.file))};
      for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // Every result other than exactly "done", failed or cancelled alike, paints the whole
        // row's text red.
        if (r.result != "done") item->setForeground(QColor(0xb0, 0x00, 0x20));
        table_->setItem(row, column, item);
      }
    }
    table_->resizeColumnsToContents();
    Say(more ? QStringLiteral("The newest %1 records are shown; the filters match more "
                              "(narrow them to see older ones).")
                   .arg(kMaxRows)
             : QStringLiteral("%1 record(s).").arg(shown_.size()));
  }
  // The replayed Refresh starts its read before Loaded is emitted, so a listener may see Reading()
  // true again; this also follows a failed read.
  if (again_) {
    again_ = false;
    Refresh();
  }
  emit Loaded();
}

bool ResultsView::ExportCsv() {
  // An empty path means the dialog was cancelled: false, and the note is left as it was.
  const QString path = chooser_(this, QStringLiteral("records.csv"));
  if (path.isEmpty()) return false;
  // The file is written beside the target and renamed over it: a FIFO or a
  // device there would be replaced by a file, a folder cannot be.
  if (const QString what = NotRegular(path); !what.isEmpty()) {
    Say(QStringLiteral("Not exported: %1 is %2.").arg(path, what));
    return false;
  }
  // Only a path that already exists is asked about; any answer but Yes leaves the file untouched.
  if (QFileInfo::exists(path) &&
      Prompter::Current().Ask(this, QStringLiteral("%1 exists. Replace it?").arg(path),
                              Buttons::YesNo, Icon::Question) != Answer::Yes) {
    Say(QStringLiteral("Not exported: %1 was left as it was.").arg(path));
    return false;
  }
  // Written whole or not at all: the old file stays until the new one is complete.
  QSaveFile file(path);
  // The CSV holds the records shown now, not what filters edited since the last read would match.
  const std::string csv = results::RecordsCsv(shown_);
  // If open or write fails, commit is never called and QSaveFile discards its temporary file, so
  // the old file stays whole.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
      !file.commit()) {
    Say(QStringLiteral("Not exported: %1 could not be written: %2").arg(path, file.errorString()));
    return false;
  }
  Say(QStringLiteral("%1 record(s) exported to %2.").arg(shown_.size()).arg(path));
  return true;
}

}  // namespace qel
