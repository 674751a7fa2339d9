#pragma once
// CUploadDialog: the "Upload" dialog (resource 154). Shows what the board
// reports about the current window (read in ReadBoard, an explicit step
// after construction), takes the range of windows and whether
// and where to save them, starts and cancels the transfers, and paints the
// picture in the preview pane while it fills from the bottom line up.
//
// The transfer's user interface is an UploadBridge: it hands the worker's
// calls (messages, progress, new rows) to the GUI thread and asks the dialog
// (as its UploadWindow) to show them.

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <memory>

#include "core/upload/upload_options.h"
#include "core/upload/upload_range.h"
#include "core/upload/upload_transfer.h"
#include "core/upload/upload_ui.h"
#include "gui/upload/dib_picture.h"
#include "gui/upload/upload_bridge.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qel {

class CBrowseEdit;
class CQELCOMM;
class Profile;

class CUploadDialog : public QDialog, private UploadWindow {
  Q_OBJECT

 public:
  static constexpr int kResourceId = 154;
  static constexpr int kWindowId = 1001;
  static constexpr int kWidthId = 1088;
  static constexpr int kHeightId = 1089;
  static constexpr int kFormatId = 1090;
  static constexpr int kFirstId = 1093;
  static constexpr int kLastId = 1094;
  static constexpr int kSaveId = 1096;
  static constexpr int kFileId = 1095;
  static constexpr int kProgressId = 1086;
  static constexpr int kStartId = 1087;
  static constexpr int kCloseId = 2;
  static constexpr int kPaneId = 1091;
  static constexpr int kPreviewId = 1092;
  static constexpr const char* kFilter = "BMP Files (*.bmp)|*.bmp|All Files (*.*)|*.*||";
  // The preview and the progress bar follow the worker at most this often.
  static constexpr int kRefreshMs = UploadBridge::kRefreshMs;

  // Reads the settings; says nothing to the board (ReadBoard does).
  CUploadDialog(CQELCOMM& comm, Profile& profile, QWidget* parent = nullptr);
  // Stops a transfer, writes the settings, frees the picture and drains the
  // line.
  ~CUploadDialog() override;

  // Asks the board for its current window (window 0 with the cursor view
  // setting) and shows what it reports; the board's fields stay empty, after
  // the message, when it does not answer. Called once after construction,
  // before the dialog is shown; the channel must be in block mode and this
  // thread its only reader. False when the board did not answer.
  bool ReadBoard();

  // The cancel path (Close, Escape, the close box): stops the transfer
  // first.
  void reject() override;

  // Start, or Cancel while a transfer runs.
  void OnStart();
  // The preview pane in dialog coordinates (inside its 3-D frame).
  QRect PreviewRect() const;
  CDibPicture& Picture() { return picture_; }
  UploadTransfer& Transfer() { return *transfer_; }
  const WindowInfo& Info() const { return info_; }
  // How the last Start ended.
  const UploadRange::Outcome& LastOutcome() const { return outcome_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  // The dialog's data exchange: the range fields into the members; false
  // (after the validation message, when `tell`) when one holds no window
  // number (0 to 65535), the message naming the range for a number outside.
  bool TakeFields(bool tell = true);
  void ShowFields();
  void RangeLeft(bool firstField);
  // --- UploadWindow ---
  void ShowWindowInfo(const WindowInfo& info) override;
  void ShowTransferring(bool transferring) override;
  void RepaintPreview() override;

  CQELCOMM& comm_;
  Profile& profile_;
  UploadOptions options_;
  WindowInfo info_;
  bool haveInfo_ = false;
  CDibPicture picture_;
  UploadRange::Outcome outcome_;
  bool inRange_ = false;
  // A range message is on screen (focus moves it causes are no new edit's
  // end), or the dialog is going.
  bool telling_ = false;
  bool closing_ = false;
  std::unique_ptr<UploadRange> range_;

  QLineEdit* window_ = nullptr;
  QLineEdit* width_ = nullptr;
  QLineEdit* height_ = nullptr;
  QLineEdit* format_ = nullptr;
  QLineEdit* first_ = nullptr;
  QLineEdit* last_ = nullptr;
  QCheckBox* save_ = nullptr;
  CBrowseEdit* file_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* close_ = nullptr;
  QWidget* pane_ = nullptr;
  QCheckBox* previewBox_ = nullptr;

  // Worker to GUI thread.
  std::unique_ptr<UploadBridge> bridge_;

  // Last, so it goes first: its destructor waits for the worker, which
  // uses the members above.
  std::unique_ptr<UploadTransfer> transfer_;
};

}  // namespace qel
