#pragma once
// The three flash commands: Flash Erase, Flash Load and Erase && Load Flash.
// Each runs to completion on the calling thread, talks to the board in block
// mode through the channel, asks and tells the user through ServiceUi and
// borrows the main window's flags through ServiceFrame. The GUI and the CLI
// run the same code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/service/service_session.h"

namespace qel {

class CQELCOMM;
class DownloadFile;
class ServiceFrame;
class ServiceUi;
enum class Icon;

// Said after a cancelled flash command: a cancel sends no exit request, so
// the board may still wait in block mode.
inline constexpr const char* kStillInBlockModeText =
    "The board may still be in block mode: switch it off and on again to bring it back to "
    "the terminal.";

class FlashOperations {
 public:
  FlashOperations(ServiceFrame& frame, ServiceUi& ui);

  // The plain erase. When no erase length is set yet, it is taken from the
  // download file by the Erase && Load rule; with no file either, "No file to
  // download!" is shown and nothing is sent.
  ServiceResult FlashErase(const std::string& downloadFile);
  // The loads refuse an empty download file, naming it, before anything is
  // sent. An address error names the block the board refused and its
  // address: the program does not know the board's flash size, so a file
  // larger than the flash shows only there.
  ServiceResult FlashLoad(const std::string& downloadFile, bool secureDownload);
  ServiceResult EraseAndLoad(const std::string& downloadFile, bool secureDownload);

  // The length the erase request asks for: 0 until Erase && Load sets it for
  // its file (or a caller sets it); it stays for later plain erases by the
  // same object.
  void SetEraseLength(uint32_t length) { eraseLength_ = length; }
  uint32_t GetEraseLength() const { return eraseLength_; }

  // The download file's bytes, read once by the caller: the commands then
  // send these instead of opening the named file (which names them in the
  // progress text). Null goes back to opening the file.
  void SetImage(std::shared_ptr<const std::vector<uint8_t>> image) { image_ = std::move(image); }

  // What the last command waited for from the board when it ended ("the
  // erase", "block 57 of 100"), empty when it waited for nothing: the
  // answer a time limit gave up on.
  std::string WaitingFor() const { return waitingFor_; }
  // The bytes of the file the board accepted in the last download.
  uint64_t BytesDone() const { return bytesDone_; }
  // The last command ended because its download file could not be used
  // (missing, empty for a load, too large, unreadable while sent).
  bool FileFailed() const { return fileFailed_; }

  // The question after a block the board did not answer within the read's
  // budget ("no answer to block 57 of 100 within 10 s").
  static std::string NoAnswerText(const std::string& waitingFor, int seconds);

 private:
  // Outcome of one phase.
  enum class Phase { Ok, Failed };

  Phase EraseAndVerify();
  Phase Download(DownloadFile& file, const std::string& name, bool secure);
  // Opens the download file, or tells why not; `load` refuses an empty file.
  bool OpenFile(const std::string& path, DownloadFile* file, bool load);
  bool EnterBlockMode();
  // Sends the exit request with reset unless the user cancelled; when it
  // fails the user is told that the board may still be in block mode.
  void LeaveBlockModeIfNotCancelled();
  // Runs one phase; an exception from inside it (the port, the file, the
  // user interface) is told and ends the phase as a failure, so that the
  // operation goes on to its closing steps as after any failure.
  template <typename Step>
  bool Guarded(Step step);
  void TellUnexpected(const char* what);
  ServiceResult Outcome(bool succeeded) const;
  // Asks a Retry/Cancel question from the string table; true for Retry.
  bool AskRetry(int stringId, Icon icon);
  // Tells the user about a program result other than 0 and returns the
  // retry budget that follows from it (0 ends the download). `refused`
  // names what the board refused, for the address error.
  int AfterRejectedBlock(int result, int budget, const std::string& refused);
  // Asks whether to send again a block (or the finish) whose answer did not
  // come: a silent board is named as such, a garbled answer as a format
  // error. True for Retry.
  bool AskRetryUnanswered();

  ServiceFrame& frame_;
  CQELCOMM& comm_;
  ServiceUi& ui_;
  uint32_t eraseLength_ = 0;
  std::shared_ptr<const std::vector<uint8_t>> image_;
  std::string waitingFor_;
  uint64_t bytesDone_ = 0;
  bool fileFailed_ = false;
  int unansweredInARow_ = 0;  // tries of the current block without an answer
};

}  // namespace qel
