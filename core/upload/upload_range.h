#pragma once
// UploadRange: the upload dialog's logic without the dialog. FirstLook asks
// for window 0 when the dialog opens; Run is the Start button: the command
// output switch, then each window of the range in turn, the number the board
// answers with carrying the range on, each picture saved as the file name's
// base name followed by the window number in three digits.

#include <atomic>
#include <string>
#include <vector>

#include "core/upload/upload_transfer.h"
#include "core/upload/upload_ui.h"

namespace qel {

class CQELCOMM;

class UploadRange {
 public:
  struct Request {
    int first = 0;
    int last = 0;
    bool save = true;
    std::string fileName;  // the base of every output path
    bool cmdOutput = false;
    bool viewCursor = false;
  };

  struct Outcome {
    // How the last window ended; Done when no window was asked for.
    TransferResult result = TransferResult::Done;
    bool noWindowInfo = false;  // a window information request failed
    int windows = 0;            // transfers started
    int failed = 0;             // windows that ended Failed
    int rowErrors = 0;          // rows of 3, 8, 24 that could not be read
    std::vector<std::string> saved;
    std::vector<std::string> incomplete;  // of `saved`: those with rows missing
    // Windows of the range never read because the board's answers carried
    // the range past them (told to the user).
    std::vector<int> unread;
  };

  UploadRange(CQELCOMM& comm, UploadUi& ui, UploadTransfer& transfer);

  // Clears the channel's abort request and asks for window 0. On success
  // the progress range is 0 .. height + 1 and the reply is shown; on
  // failure "Can't get window information" is told.
  bool FirstLook(bool viewCursor, WindowInfo* info);

  // The Start button's loop. Returns after the last window, after a failed
  // window information request, when a picture could not be saved, or when
  // a transfer was stopped. A range the board's numbering ended early or
  // skipped names the windows it never read.
  Outcome Run(const Request& request);
  // Any thread: no further window of the running range is asked for; a
  // window information request that waits for the board fails at once.
  void Stop();

  // "%s%03d": the file name with the window number after its base name.
  static std::string OutputPath(const std::string& fileName, int window);

 private:
  bool AskWindow(int window, bool viewCursor, WindowInfo* info);

  CQELCOMM& comm_;
  UploadUi& ui_;
  UploadTransfer& transfer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> asking_{false};  // a window information request is under way
};

}  // namespace qel
