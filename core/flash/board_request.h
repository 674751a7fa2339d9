#pragma once
// One board operation, whoever asks for it (the command line for one board,
// a production run, a script, the terminal's keys): a request, one function
// that runs it over an open channel and a user interface, and what came of it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/service/service_session.h"

namespace qel {

class Profile;
class ResetDialog;
class ServiceFrame;
class ServiceUi;

enum class BoardOperation { Erase, Load, EraseLoad, Reset, Restart };

// The command-line name of an operation ("erase-load").
const char* BoardOperationName(BoardOperation operation);

struct BoardRequest {
  BoardOperation operation = BoardOperation::EraseLoad;
  // Erase, load, erase-load: the download file (named in texts); an erase
  // without one erases `eraseLength` bytes.
  std::string file;
  // The file's bytes, read once by the caller; null opens `file`.
  std::shared_ptr<const std::vector<uint8_t>> image;
  uint32_t eraseLength = 0;  // erase: 0 takes it from the file
  bool secure = false;       // load, erase-load
  std::string resetString;   // reset
  bool confirmed = false;    // reset: the question is answered already
};

// The profile's values for what a request leaves open: secure download,
// the reset string and the current download file (the flash bar's).
struct ProfileDefaults {
  bool secure = false;
  std::string resetString;
  std::string currentFile;
};
ProfileDefaults ReadProfileDefaults(Profile& profile);

// Why an operation that did not succeed ended.
enum class FailureKind {
  None,         // it succeeded
  BoardAnswer,  // the board refused or answered wrong (a question answered Cancel, an error)
  NoAnswer,     // the board did not answer what it was asked
  LineLost,     // the port went away
  File,         // the download file could not be used
  Cancelled,    // the user (or a time limit) stopped it
};

struct BoardOutcome {
  ServiceResult result = ServiceResult::Failed;
  FailureKind kind = FailureKind::None;
  // The text that says why it failed: the first question the user interface
  // refused, else the first warning or stop told, else the last question
  // (a retry budget spent); empty when none was shown.
  std::string reason;
  // The board may still be in block mode (told after a failed exit request).
  bool blockModeWarned = false;
  // The last information told ("Down-Load successful").
  std::string information;
  // What the operation waited for from the board when it ended ("the
  // erase", "block 57 of 100"), empty when it waited for nothing.
  std::string waitingFor;
  uint64_t bytesDone = 0;  // of the file, accepted by the board
  // The length the erase request asks for after this run (erase-load sets
  // it for its file): a caller that keeps it between runs passes it back in
  // the next request's eraseLength.
  uint32_t eraseLength = 0;
  bool lineLost = false;
  // Why the line went, when it did (LineLostCause).
  std::string lineLostCause;
};

// Runs the request on the frame's open channel, on the calling thread. The
// reset lists its steps in `steps` and tells it when the board is to be
// switched off and on. Ctrl+C, Cancel and time limits stop it through the
// frame's stop-service action, as for every operation.
BoardOutcome RunBoardRequest(ServiceFrame& frame, ServiceUi& ui, ResetDialog& steps,
                             const BoardRequest& request);

}  // namespace qel
