#pragma once
// The three flash commands: Flash Erase, Flash Load and Erase && Load Flash.
// Each runs to completion on the calling thread, talks to the board in block
// mode through the channel, asks and tells the user through ServiceUi and
// borrows the main window's flags through ServiceFrame. The GUI and the CLI
// run the same code.

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

class CQELCOMM;
class ServiceFrame;
class ServiceUi;
enum class Icon;

// How an operation ended, for callers that need more than the messages (the
// CLI's exit status).
enum class ServiceResult { Done, Failed, Cancelled };

class FlashOperations {
 public:
  FlashOperations(ServiceFrame& frame, ServiceUi& ui);

  // The plain erase. When no erase length is set yet, it is taken from the
  // download file by the Erase && Load rule; with no file either, "No file to
  // download!" is shown and nothing is sent.
  ServiceResult FlashErase(const std::string& downloadFile);
  ServiceResult FlashLoad(const std::string& downloadFile, bool secureDownload);
  ServiceResult EraseAndLoad(const std::string& downloadFile, bool secureDownload);

  // The length the erase request asks for: 0 until Erase && Load sets it for
  // its file (or a caller sets it); it stays for later plain erases by the
  // same object.
  void SetEraseLength(uint32_t length) { eraseLength_ = length; }
  uint32_t GetEraseLength() const { return eraseLength_; }

 private:
  // Outcome of one phase.
  enum class Phase { Ok, Failed };

  Phase EraseAndVerify();
  Phase Download(const std::vector<uint8_t>& image, const std::string& name, bool secure);
  bool LoadFile(const std::string& path, std::vector<uint8_t>* image);
  void LeaveBlockModeIfNotCancelled();
  ServiceResult Outcome(bool succeeded) const;
  // Asks a Retry/Cancel question from the string table; true for Retry.
  bool AskRetry(int stringId, Icon icon);
  // Tells the user about a program result other than 0 and returns the
  // retry budget that follows from it (0 ends the download).
  int AfterRejectedBlock(int result, int budget);

  ServiceFrame& frame_;
  CQELCOMM& comm_;
  ServiceUi& ui_;
  uint32_t eraseLength_ = 0;
};

}  // namespace qel
