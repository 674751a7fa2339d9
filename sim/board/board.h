#pragma once
// The simulated QEL-Nx board: a byte-in, byte-out state machine with no
// threads and no clock of its own. Whoever drives it passes the current time
// with every call; the board answers with bytes that become due at set times,
// so line pacing and erase times are modelled without sleeping.
//
// Modes:
//   Terminal     received bytes are echoed (CR and LF as CR LF), or, with
//                the monitor on, taken as command lines and answered whole
//                (see BoardConfig::monitor); the block mode entry frame
//                59 00 00 00 00 00 59 is recognised and acknowledged
//                instead.
//   ResetPrompt  after a power cycle: the board has sent '&' and waits for
//                '&' followed by one of its reset strings, answers '!',
//                erases its whole flash and starts. A wrong string, any
//                other first byte or the prompt time-out start it without
//                erasing.
//   Block        frames (see core/protocol/block_frame.h) are requests; each
//                is acknowledged (0x00, or 0xFF when rejected) and some are
//                answered with a reply frame.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/block_frame.h"
#include "sim/board/display_windows.h"
#include "sim/board/fault_plan.h"
#include "sim/board/flash_memory.h"
#include "sim/board/line_pacer.h"

namespace qel::sim {

struct BoardConfig {
  size_t flashSize = 512 * 1024;
  int eraseMsPerKiB = 2;  // erase time per started KiB
  int baud = 0;           // 0: no line pacing
  // Accepted after the '&' prompt; at most 18 characters each.
  std::vector<std::string> resetStrings = {"5AA5", "6BB6"};
  // How long the prompt waits before the board starts anyway; 0: for ever.
  std::chrono::milliseconds promptTimeout{5000};
  std::string banner = "QEL-Nx simulated board\r\n";
  // The monitor: instead of echoing each byte, terminal mode gathers a
  // line (CR, LF or CR LF ends it; backspace takes a character back) and
  // answers it whole, then shows the prompt again, as a board's own monitor
  // does: `help`, `version`, `login NAME`, `temp`, `echo TEXT`. The prompt
  // follows the banner. Off: the raw echo.
  bool monitor = false;
};

class Board {
 public:
  enum class Mode { Terminal, ResetPrompt, Block };

  // A partial frame (or a partial block mode entry frame in terminal mode)
  // is given up after this much silence on the line.
  static constexpr SimTime kInterByteTimeout = std::chrono::milliseconds(250);
  static constexpr uint8_t kUnknownAckCode = 0x7F;
  static constexpr uint8_t kWrongReplyCode = 0x7E;
  static constexpr size_t kMaxResetString = 18;
  static constexpr const char* kRejectedText = "\r\nReset string rejected\r\n";
  // The monitor's prompt, and the longest command line it keeps (the rest
  // of a longer line is dropped and the line answered as too long).
  static constexpr const char* kMonitorPrompt = "QEL> ";
  static constexpr size_t kMaxMonitorLine = 128;

  explicit Board(BoardConfig config = {}, FaultPlan faults = {});

  // Starts the board without the reset prompt: banner, terminal mode.
  void PowerOn(SimTime now);
  // Power off and on: whatever was still going out is lost, '&' is sent and
  // the board waits for the reset string.
  void PowerCycle(SimTime now);

  // Bytes received from the host at `now`. At a set baud rate they are taken
  // as arriving one after another at that rate from `now` on.
  void Feed(const uint8_t* data, size_t length, SimTime now);

  // The board takes input as a line delivers it. At a set baud rate at most
  // kInputBuffer bytes fed may still be on their way through the line, and
  // no board takes more while kMaxPendingOutput bytes of its own wait to go
  // out (what it would answer has nowhere to go). Whoever drives the board
  // leaves the rest with the host (a pseudo-terminal's buffer then fills
  // and holds the writer), so memory stays bounded whatever the host sends.
  static constexpr size_t kInputBuffer = 4096;
  static constexpr size_t kMaxPendingOutput = 8192;
  // How many bytes the board takes at `now`; 0 holds the host's bytes back.
  size_t InputRoom(SimTime now) const;
  // When the line alone makes room for input again (half the buffer):
  // nothing when there is room, or when only output leaving can make it.
  std::optional<SimTime> InputRoomAt(SimTime now) const;

  // Copies up to `max` bytes that are due at `now` into `out`; returns how
  // many.
  size_t TakeOutput(uint8_t* out, size_t max, SimTime now);
  // Whether any byte is due at `now`.
  bool HasOutputDue(SimTime now);
  // Bytes queued, due or not.
  size_t PendingOutput() const { return outBytes_.size() - outHead_; }
  // When the board next has something to do: a byte falling due or a
  // time-out. Nothing when it only waits for input.
  std::optional<SimTime> NextWake() const;
  // When the last byte queued is through the line; nothing when none is.
  std::optional<SimTime> LastOutputDue() const;

  Mode GetMode() const { return mode_; }
  const FlashMemory& Flash() const { return flash_; }
  const DisplayWindows& Windows() const { return windows_; }
  const BoardConfig& Config() const { return config_; }
  // The last value of the command-output switch (0x41).
  int CommandOutput() const { return commandOutput_; }

 private:
  void Advance(SimTime now);
  void Boot(SimTime t);
  void ResetState(SimTime now);
  void TerminalByte(uint8_t b, SimTime t);
  void PromptByte(uint8_t b, SimTime t);
  void BlockByte(uint8_t b, SimTime t);
  void FlushHeld(SimTime t);
  void Echo(uint8_t b, SimTime t);
  // A terminal byte that is no part of the entry frame: echoed, or taken
  // by the monitor.
  void TerminalText(uint8_t b, SimTime t);
  void MonitorByte(uint8_t b, SimTime t);
  void AnswerLine(SimTime t);

  void HandleRequest(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                     SimTime t);
  int8_t ProgramBlock(uint16_t block, const uint8_t* data, size_t length);
  int8_t ProgramFirst(uint16_t parameter, const uint8_t* data, size_t length);
  int8_t FinishSecure(uint16_t count, size_t length);

  void SendAck(uint8_t code, SimTime t);
  void SendReply(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                 SimTime t);
  void SendFrame(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                 SimTime t);
  void Emit(const uint8_t* data, size_t length, SimTime t);
  void Emit(const std::string& text, SimTime t);

  BoardConfig config_;
  FaultPlan faults_;
  FlashMemory flash_;
  DisplayWindows windows_;
  LinePacer inPacer_;
  LinePacer outPacer_;
  SimTime gap_;

  Mode mode_ = Mode::Terminal;
  SimTime busyUntil_{0};

  // Terminal mode: bytes that may begin the block mode entry frame.
  std::array<uint8_t, 7> held_{};
  size_t heldLength_ = 0;
  SimTime heldDeadline_{0};

  // The monitor's command line.
  std::string monitorLine_;
  bool monitorOverflow_ = false;
  bool monitorAfterCr_ = false;

  // Reset prompt.
  bool collecting_ = false;
  std::string collected_;
  std::optional<SimTime> promptDeadline_;

  // Block mode: the frame being received.
  std::array<uint8_t, block::kMaxFrame> rx_{};
  size_t rxLength_ = 0;
  SimTime rxDeadline_{0};

  // Secure download: the first block is held back until the finish request.
  bool secureOpen_ = false;
  std::array<uint8_t, FlashMemory::kBlockSize> secureFirst_{};
  size_t secureFirstLength_ = 0;
  int lastBlock_ = -1;
  size_t lastBlockLength_ = 0;
  int finishedCount_ = -1;

  const WindowInfo* window_ = nullptr;  // the window of the last information request
  bool cursor_ = false;
  int commandOutput_ = 0;
  bool silent_ = false;  // a silence fault has struck

  // Frame being sent (room for a long-reply fault's extra bytes).
  std::array<uint8_t, block::kMaxFrame> tx_{};
  std::array<uint8_t, block::kMaxPayload> payload_{};

  // Output queue: each byte with the time it is through the line.
  std::vector<uint8_t> outBytes_;
  std::vector<SimTime> outDue_;
  size_t outHead_ = 0;
};

}  // namespace qel::sim
