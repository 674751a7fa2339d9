#pragma once
// The station window's Results tab: the records of the results store, newest
// first, filtered by time, device, station and failure, with Refresh and
// Export CSV. The store is read on a thread of its own (a server may be slow
// to answer); the window stays live meanwhile. At most kMaxRows records are
// shown, with a note when the filters match more.

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/results/result_record.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace qel {

class ResultsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 1000;
  // The store's address (a SQLite path or a server's URI), asked on the
  // GUI thread at every read.
  using Location = std::function<std::string()>;
  // The save dialog: parent and suggested name; the chosen path or empty.
  using SaveChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

  explicit ResultsView(Location location, QWidget* parent = nullptr);
  // Waits for a read that still runs.
  ~ResultsView() override;

  // Reads the store with the filters as they are; a Refresh while a read
  // runs reads once more after it.
  void Refresh();
  bool Reading() const { return reading_; }
  // Export CSV: the records shown now, to the file the save dialog names;
  // an existing file is replaced only when the user says so. False when
  // nothing was written (cancelled, refused, or the file failed: the note
  // says why).
  bool ExportCsv();
  void SetSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }

  const std::vector<results::ResultRecord>& Shown() const { return shown_; }
  QString Note() const;

 signals:
  // A read ended (shown, or the note says why not).
  void Loaded();

 private:
  // The note under the table: control characters escaped, long names shortened.
  void Say(const QString& text);
  void Show(bool ok, std::vector<results::ResultRecord> records, const std::string& error);

  Location location_;
  SaveChooser chooser_;
  QLineEdit* since_ = nullptr;
  QLineEdit* until_ = nullptr;
  QLineEdit* device_ = nullptr;
  QLineEdit* station_ = nullptr;
  QCheckBox* failedOnly_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* export_ = nullptr;
  QLabel* note_ = nullptr;
  QTableWidget* table_ = nullptr;

  std::vector<results::ResultRecord> shown_;
  std::thread reader_;
  bool reading_ = false;
  bool again_ = false;
};

}  // namespace qel
