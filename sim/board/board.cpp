/*
 * Simulates a board on a serial line. Host bytes enter through Feed, each timed by the input
 * pacer, and are handled by mode: terminal mode echoes text or runs a line monitor while watching
 * for the entry frame; the reset prompt waits for a reset string; block mode assembles checksummed
 * frames and serves flash, window, row, palette and output requests. Every reply is queued with a
 * due time from the output pacer and released by TakeOutput. Deadlines are applied lazily by
 * Advance whenever a time is passed in, and NextWake tells the caller when the next one falls. A
 * FaultPlan can silence, reject, corrupt or pad any answer.
 */
#include "sim/board/board.h"

#include <algorithm>
#include <cstring>

namespace qel::sim {

namespace {

// The fixed byte sequence that, sent in terminal mode, is served as the enter-block-mode request;
// TerminalByte matches it one byte at a time.
constexpr std::array<uint8_t, 7> kEntryFrame = {0x59, 0, 0, 0, 0, 0, 0x59};

// Big-endian read of four bytes at p. Example: 00 01 00 00 gives 65536.
uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// gap_ is how long a partial entry frame or block frame may wait for its next byte before it is
// given up.
Board::Board(BoardConfig config, FaultPlan faults)
    : config_(std::move(config)),
      faults_(std::move(faults)),
      flash_(config_.flashSize),
      inPacer_(config_.baud),
      outPacer_(config_.baud),
      gap_(kInterByteTimeout) {
  // A zero baud would divide by zero below; then gap_ stays at kInterByteTimeout.
  if (config_.baud > 0) {
    // Never shorter than four byte times at a slow rate.
    const SimTime fourBytes(int64_t{4} * LinePacer::kBitsPerByte * 1'000'000'000 / config_.baud);
    gap_ = std::max(gap_, fourBytes);
  }
  // Window 0 is current at start; Find may give null, and the row and palette requests then
  // reject.
  window_ = windows_.Find(0);
  // Reserved so Emit's appends rarely reallocate; the clear in TakeOutput keeps this capacity.
  outBytes_.reserve(4096);
  outDue_.reserve(4096);
}

// Drops queued output and partial input, ends any secure download and restores power-on defaults;
// flash contents stay, and mode_ is left for the caller to set.
void Board::ResetState(SimTime now) {
  outBytes_.clear();
  outDue_.clear();
  outHead_ = 0;
  inPacer_.Reset();
  outPacer_.Reset();
  // Any erase still running is over; input is handled from this moment.
  busyUntil_ = now;
  heldLength_ = 0;
  collecting_ = false;
  collected_.clear();
  promptDeadline_.reset();
  rxLength_ = 0;
  secureOpen_ = false;
  lastBlock_ = -1;
  finishedCount_ = -1;
  window_ = windows_.Find(0);
  cursor_ = false;
  commandOutput_ = 0;
  // The fault plan is told of the power cycle; clearing silent_ here is what lets a silenced board
  // speak again.
  faults_.PowerCycled();
  silent_ = false;
}

void Board::PowerOn(SimTime now) {
  ResetState(now);
  Boot(now);
}

// Unlike PowerOn, the board first sends the prompt byte and waits in ResetPrompt for the host;
// Advance boots it once promptDeadline_ passes. With no positive promptTimeout there is no
// deadline, and it waits for a byte.
void Board::PowerCycle(SimTime now) {
  ResetState(now);
  mode_ = Mode::ResetPrompt;
  Emit(reinterpret_cast<const uint8_t*>("&"), 1, now);
  if (config_.promptTimeout.count() > 0) promptDeadline_ = now + config_.promptTimeout;
}

// Returns to terminal mode with every partial input dropped (prompt collection, held entry bytes,
// block frame, monitor line), then queues the banner and, with the monitor on, its prompt, all due
// from t.
void Board::Boot(SimTime t) {
  mode_ = Mode::Terminal;
  collecting_ = false;
  collected_.clear();
  promptDeadline_.reset();
  heldLength_ = 0;
  rxLength_ = 0;
  monitorLine_.clear();
  monitorOverflow_ = false;
  monitorAfterCr_ = false;
  Emit(config_.banner, t);
  if (config_.monitor) Emit(kMonitorPrompt, t);
}

// Acts on each deadline that has passed by now, timed at the deadline itself rather than at now,
// so output it causes is due as if the board had acted on time.
void Board::Advance(SimTime now) {
  if (mode_ == Mode::ResetPrompt && promptDeadline_ && *promptDeadline_ <= now) {
    Boot(*promptDeadline_);
  }
  // Held bytes that did not complete the entry frame within gap_ were plain text after all.
  if (mode_ == Mode::Terminal && heldLength_ > 0 && heldDeadline_ <= now) {
    FlushHeld(heldDeadline_);
  }
  if (mode_ == Mode::Block && rxLength_ > 0 && rxDeadline_ <= now) {
    rxLength_ = 0;  // a frame cut short: start counting afresh
  }
}

// Each byte gets its own arrival time from the input pacer, so bytes fed together still arrive one
// byte time apart; deadlines are settled at that arrival, and handling waits past busyUntil_ while
// an erase runs.
void Board::Feed(const uint8_t* data, size_t length, SimTime now) {
  for (size_t i = 0; i < length; ++i) {
    const SimTime arrival = inPacer_.Next(now);
    Advance(arrival);
    const SimTime t = std::max(arrival, busyUntil_);
    switch (mode_) {
      case Mode::Terminal:
        TerminalByte(data[i], t);
        break;
      case Mode::ResetPrompt:
        PromptByte(data[i], t);
        break;
      case Mode::Block:
        BlockByte(data[i], t);
        break;
    }
  }
}

// Room for more host bytes now: none while kMaxPendingOutput or more output bytes wait unread,
// otherwise kInputBuffer less the bytes the input pacer has yet to clock in.
size_t Board::InputRoom(SimTime now) const {
  if (PendingOutput() >= kMaxPendingOutput) return 0;
  const int64_t ahead = inPacer_.BytesAhead(now);
  return ahead >= static_cast<int64_t>(kInputBuffer) ? 0
                                                     : kInputBuffer - static_cast<size_t>(ahead);
}

// When room will open: none if there is room already, or if unread output blocks input, which only
// the host's reading clears; otherwise when the pacer's backlog falls to half the buffer.
std::optional<SimTime> Board::InputRoomAt(SimTime now) const {
  if (PendingOutput() >= kMaxPendingOutput || InputRoom(now) > 0) return std::nullopt;
  return inPacer_.AheadAt(static_cast<int64_t>(kInputBuffer / 2));
}

// Hands out, in order and up to max, only bytes whose due time has come; once all queued bytes are
// taken the queues are emptied so they do not grow without bound.
size_t Board::TakeOutput(uint8_t* out, size_t max, SimTime now) {
  Advance(now);
  size_t n = 0;
  while (n < max && outHead_ < outBytes_.size() && outDue_[outHead_] <= now) {
    out[n++] = outBytes_[outHead_++];
  }
  if (outHead_ == outBytes_.size()) {
    outBytes_.clear();
    outDue_.clear();
    outHead_ = 0;
  }
  return n;
}

bool Board::HasOutputDue(SimTime now) {
  Advance(now);
  return outHead_ < outBytes_.size() && outDue_[outHead_] <= now;
}

// The earliest time at which something changes by time alone: the next output byte falling due, or
// the deadline Advance would act on in the current mode; none when the board waits only for input.
std::optional<SimTime> Board::NextWake() const {
  std::optional<SimTime> wake;
  auto consider = [&wake](SimTime t) {
    if (!wake || t < *wake) wake = t;
  };
  if (outHead_ < outBytes_.size()) consider(outDue_[outHead_]);
  if (mode_ == Mode::ResetPrompt && promptDeadline_) consider(*promptDeadline_);
  if (mode_ == Mode::Terminal && heldLength_ > 0) consider(heldDeadline_);
  if (mode_ == Mode::Block && rxLength_ > 0) consider(rxDeadline_);
  return wake;
}

std::optional<SimTime> Board::LastOutputDue() const {
  if (outHead_ == outBytes_.size()) return std::nullopt;
  return outDue_.back();
}

// ---- terminal mode ----

void Board::Echo(uint8_t b, SimTime t) {
  // Either line end echoes as CR LF, so a typed CR LF echoes two line ends.
  if (b == '\r' || b == '\n') {
    Emit(reinterpret_cast<const uint8_t*>("\r\n"), 2, t);
  } else {
    Emit(&b, 1, t);
  }
}

void Board::FlushHeld(SimTime t) {
  const size_t n = heldLength_;
  heldLength_ = 0;
  for (size_t i = 0; i < n; ++i) TerminalText(held_[i], t);
}

void Board::TerminalText(uint8_t b, SimTime t) {
  if (config_.monitor) {
    MonitorByte(b, t);
  } else {
    Echo(b, t);
  }
}

// Builds the monitor's command line: CR or LF ends it, backspace or DEL drops the last character,
// and characters past kMaxMonitorLine are dropped but mark the line as too long.
void Board::MonitorByte(uint8_t b, SimTime t) {
  // CR LF ends one line, not two.
  const bool afterCr = monitorAfterCr_;
  monitorAfterCr_ = b == '\r';
  if (b == '\n' && afterCr) return;
  if (b == '\r' || b == '\n') {
    AnswerLine(t);
  } else if (b == '\b' || b == 0x7F) {
    if (!monitorLine_.empty()) monitorLine_.pop_back();
  } else if (monitorLine_.size() < kMaxMonitorLine) {
    monitorLine_.push_back(static_cast<char>(b));
  } else {
    monitorOverflow_ = true;
  }
}

// Takes the line, leaving monitorLine_ empty for the next, trims blanks and tabs, then splits off
// the first word as the command and the text after the following blanks as its argument. Example:
// "  echo  hi " gives command "echo" and rest "hi".
void Board::AnswerLine(SimTime t) {
  std::string line;
  line.swap(monitorLine_);
  const bool overflow = monitorOverflow_;
  monitorOverflow_ = false;
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t");
  line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
  const size_t space = line.find_first_of(" \t");
  const std::string command = line.substr(0, space);
  std::string rest;
  // Trimming leaves a non-blank after any inner blank, so this search always finds one.
  if (space != std::string::npos) rest = line.substr(line.find_first_not_of(" \t", space));
  std::string answer;
  // An overlong line is refused whatever its command.
  if (overflow) {
    answer = "line too long (at most " + std::to_string(kMaxMonitorLine) + " characters)";
  } else if (command.empty()) {
    // An empty line: the prompt again.
  } else if (command == "help") {
    answer =
        "commands: help, version, login NAME, temp, echo TEXT\r\n"
        "(flash, reset and upload come through the block protocol)";
  } else if (command == "version") {
    answer = "QEL-Nx simulated board, monitor 1.0, flash " + std::to_string(flash_.Size() / 1024) +
             " KiB";
  } else if (command == "login") {
    answer = rest.empty() ? "usage: login NAME" : "login " + rest + ": welcome";
  } else if (command == "temp") {
    answer = "temp=21";
  } else if (command == "echo") {
    answer = rest;
  } else {
    answer = "unknown command: " + command + " (help lists the commands)";
  }
  if (!answer.empty()) Emit(answer + "\r\n", t);
  Emit(kMonitorPrompt, t);
}

// Holds bytes back while they match the entry frame; on a mismatch the held bytes go out as text,
// and the new byte may still begin a fresh match. Example: two bytes held, then one that differs
// but equals the frame's first byte: the two go out as text and it is held as the new first.
void Board::TerminalByte(uint8_t b, SimTime t) {
  if (b != kEntryFrame[heldLength_]) {
    FlushHeld(t);
    if (b != kEntryFrame[0]) {
      TerminalText(b, t);
      return;
    }
  }
  held_[heldLength_++] = b;
  // Each matched byte restarts the gap timer; if the next byte is late, Advance flushes the held
  // bytes as text.
  heldDeadline_ = t + gap_;
  if (heldLength_ == kEntryFrame.size()) {
    heldLength_ = 0;
    // A complete entry frame is served like a block request, so faults apply to it as well.
    HandleRequest(block::kEnterBlockMode, 0, nullptr, 0, t);
  }
}

// ---- reset prompt ----

void Board::PromptByte(uint8_t b, SimTime t) {
  // The first byte must be the host's '&', which is not collected; later bytes collect until they
  // equal one of the reset strings, which erases the whole flash and boots, or stop being a prefix
  // of any, which sends kRejectedText and boots.
  if (!collecting_) {
    if (b != '&') {
      // Not the host's answer: the board starts as without one.
      Boot(t);
      // The byte is then handled as ordinary terminal input.
      TerminalByte(b, t);
      return;
    }
    collecting_ = true;
    collected_.clear();
  } else {
    collected_.push_back(static_cast<char>(b));
  }
  bool prefix = false;
  for (const std::string& s : config_.resetStrings) {
    if (s == collected_) {
      Emit(reinterpret_cast<const uint8_t*>("!"), 1, t);
      flash_.Erase(flash_.Size());
      Boot(t);
      return;
    }
    // Only a longer string can still be reached, so a same-length mismatch counts as no prefix.
    if (s.size() > collected_.size() && s.compare(0, collected_.size(), collected_) == 0) {
      prefix = true;
    }
  }
  if (!prefix) {
    Emit(kRejectedText, t);
    Boot(t);
  }
}

// ---- block mode ----

void Board::BlockByte(uint8_t b, SimTime t) {
  // Bytes gather in rx_ until a header is present; a header claiming more than kMaxPayload cannot
  // be real, so the buffer slides one byte at a time, finding frames again after noise.
  rx_[rxLength_++] = b;
  rxDeadline_ = t + gap_;
  if (rxLength_ < block::kHeaderSize) return;
  const block::Header h = block::DecodeHeader(rx_.data());
  if (h.length > block::kMaxPayload) {
    // No request is that long: this byte cannot start a frame. Slide on by
    // one byte and look for a header in what follows.
    std::memmove(rx_.data(), rx_.data() + 1, rxLength_ - 1);
    --rxLength_;
    return;
  }
  const size_t total = block::kHeaderSize + h.length + block::kChecksumSize;
  if (rxLength_ < total) return;
  // Cleared before handling, so the next frame starts fresh whatever the request does.
  rxLength_ = 0;
  const uint32_t sum = block::SumBytes(rx_.data(), block::kHeaderSize + h.length);
  const uint16_t sent = block::ReadBe16(rx_.data() + block::kHeaderSize + h.length);
  // The frame ends with the low 16 bits of the byte sum over header and payload; a mismatch is
  // rejected without serving.
  if (sent != static_cast<uint16_t>(sum & 0xFFFF)) {
    SendAck(block::kReject, t);
    return;
  }
  HandleRequest(h.code, h.parameter, rx_.data() + block::kHeaderSize, h.length, t);
}

// Faults are checked first (silence, forced reject, unknown ack), then the request is served;
// every case that breaks from the switch ends in a reject.
void Board::HandleRequest(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                          SimTime t) {
  if (faults_.Silenced()) {
    silent_ = true;  // nothing more goes out until the next power cycle
    return;
  }
  if (faults_.Reject()) {
    SendAck(block::kReject, t);
    return;
  }
  if (faults_.UnknownAck()) {
    SendAck(kUnknownAckCode, t);
    return;
  }
  switch (code) {
    case block::kEnterBlockMode:
      mode_ = Mode::Block;
      rxLength_ = 0;
      SendAck(block::kAck, t);
      return;
    case block::kLeaveBlockModeReset:
      SendAck(block::kAck, t);
      Boot(t);
      return;
    case block::kLeaveBlockMode:
      SendAck(block::kAck, t);
      mode_ = Mode::Terminal;
      return;
    // Erasing ends any secure download. The board stays busy eraseMsPerKiB for each started KiB,
    // and the ack falls due only then; Feed holds later bytes until busyUntil_.
    case block::kEraseFlash: {
      if (length != 4) break;
      const size_t erased = flash_.Erase(ReadBe32(payload));
      secureOpen_ = false;
      lastBlock_ = -1;
      finishedCount_ = -1;
      // Rounds up to whole KiB: 1500 bytes erased count as 2.
      const int64_t kib = static_cast<int64_t>((erased + 1023) / 1024);
      busyUntil_ = t + std::chrono::milliseconds(kib * config_.eraseMsPerKiB);
      SendAck(block::kAck, busyUntil_);
      return;
    }
    case block::kFlashStatusRequest: {
      SendAck(block::kAck, t);
      // A NotClear fault reports not clear whatever the flash holds; the ack always goes before
      // the reply.
      uint8_t status = flash_.IsErasedRangeClear() ? 0 : 1;
      if (faults_.NotClear()) status = 1;
      SendReply(block::kFlashStatusReply, 0, &status, 1, t);
      return;
    }
    case block::kProgramBlock:
    case block::kProgramFirstBlock: {
      // An empty block is rejected; otherwise the programming result goes back as a one-byte reply
      // after the ack.
      if (length == 0) break;
      SendAck(block::kAck, t);
      const int8_t r = code == block::kProgramBlock ? ProgramBlock(parameter, payload, length)
                                                    : ProgramFirst(parameter, payload, length);
      const uint8_t byte = static_cast<uint8_t>(r);
      SendReply(block::kProgramResult, 0, &byte, 1, t);
      return;
    }
    case block::kFinishSecureDownload: {
      SendAck(block::kAck, t);
      const uint8_t byte = static_cast<uint8_t>(FinishSecure(parameter, length));
      SendReply(block::kProgramResult, 0, &byte, 1, t);
      return;
    }
    case block::kWindowInfoRequest: {
      // The payload is a 16-bit window number and a flags byte whose low bit picks the cursor
      // view; an unknown window is rejected and the current window stays.
      if (length != 3) break;
      const WindowInfo* w = windows_.Find(block::ReadBe16(payload));
      if (w == nullptr) break;
      SendAck(block::kAck, t);
      window_ = w;
      cursor_ = (payload[2] & 1) != 0;
      uint8_t info[7];
      block::WriteBe16(info, static_cast<uint16_t>(faults_.Renumber(w->number)));
      block::WriteBe16(info + 2, w->width);
      block::WriteBe16(info + 4, w->height);
      info[6] = w->format;
      SendReply(block::kWindowInfoReply, 0, info, sizeof info, t);
      return;
    }
    case block::kRowRequest: {
      // parameter is the row number and must lie below the window's height.
      if (window_ == nullptr || parameter >= window_->height) break;
      SendAck(block::kAck, t);
      const size_t n =
          windows_.EncodeRow(*window_, parameter, cursor_, payload_.data(), payload_.size());
      // A WrongRow or FailRow fault labels the reply with the next row's number while the data
      // stays that of the asked row.
      const bool wrong = faults_.WrongRow() || faults_.FailRow(parameter);
      const uint16_t number = wrong ? static_cast<uint16_t>(parameter + 1) : parameter;
      SendReply(block::kRowReply, number, payload_.data(), n, t);
      return;
    }
    case block::kPaletteRequest: {
      if (window_ == nullptr) break;
      SendAck(block::kAck, t);
      const std::vector<uint8_t>& p = windows_.Palette(*window_);
      std::copy(p.begin(), p.end(), payload_.begin());
      // A FailPalette fault sends the palette data under a wrong reply code.
      const uint8_t code =
          faults_.FailPalette() ? kWrongReplyCode : static_cast<uint8_t>(block::kPaletteReply);
      SendReply(code, 0, payload_.data(), p.size(), t);
      return;
    }
    case block::kCommandOutput:
      if (length != 1) break;
      commandOutput_ = payload[0];
      SendAck(block::kAck, t);
      return;
    default:
      break;
  }
  SendAck(block::kReject, t);  // unknown request, or one the board cannot serve
}

// Programs at block times kBlockSize; during a secure download it records the highest block
// written and its length, which FinishSecure checks.
int8_t Board::ProgramBlock(uint16_t block, const uint8_t* data, size_t length) {
  if (auto forced = faults_.ProgramError(block)) return *forced;
  const int8_t r = flash_.Program(uint64_t{block} * FlashMemory::kBlockSize, data, length);
  if (r == FlashMemory::kOk && secureOpen_ && block > lastBlock_) {
    lastBlock_ = block;
    lastBlockLength_ = length;
  }
  return r;
}

// Starts a secure download: parameter must be 0 and the data must pass flash_.Check.
int8_t Board::ProgramFirst(uint16_t parameter, const uint8_t* data, size_t length) {
  if (auto forced = faults_.ProgramError(0)) return *forced;
  if (parameter != 0) return FlashMemory::kAddressError;
  const FlashMemory::Result r = flash_.Check(0, data, length);
  if (r != FlashMemory::kOk) return r;
  // Held back: block 0 is written only when the download is finished, so an
  // interrupted download never leaves a first block in place.
  secureOpen_ = true;
  std::memcpy(secureFirst_.data(), data, length);
  secureFirstLength_ = length;
  // Block 0 counts as the last block so far, so a one-block download finishes with count 1.
  lastBlock_ = 0;
  lastBlockLength_ = length;
  finishedCount_ = -1;
  return FlashMemory::kOk;
}

// count must be one past the highest block written and length must equal that block's length; only
// then is the held block 0 written. Example: blocks 0 to 4, with block 4 of 200 bytes, need count
// 5 and length 200.
int8_t Board::FinishSecure(uint16_t count, size_t length) {
  if (auto forced = faults_.ProgramError(FaultPlan::kFinishBlock)) return *forced;
  if (!secureOpen_) {
    // An empty download, or the same finish sent again after a lost answer.
    if (length == 0 && count == 0) return FlashMemory::kOk;
    if (count > 0 && count == finishedCount_) return FlashMemory::kOk;
    return FlashMemory::kProgramError;
  }
  if (count != lastBlock_ + 1 || length != lastBlockLength_) return FlashMemory::kProgramError;
  const FlashMemory::Result r = flash_.Program(0, secureFirst_.data(), secureFirstLength_);
  if (r == FlashMemory::kOk) {
    secureOpen_ = false;
    finishedCount_ = count;
  }
  return r;
}

// ---- output ----

void Board::SendAck(uint8_t code, SimTime t) {
  // A DropAck fault loses only the acknowledgement; any reply still goes out.
  if (faults_.DropAck()) return;
  SendFrame(code, 0, nullptr, 0, t);
}

void Board::SendReply(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                      SimTime t) {
  if (faults_.WrongReply()) code = kWrongReplyCode;
  const size_t extra = faults_.LongReply();
  // A LongReply fault pads the payload, each filler byte its index, up to kMaxPayload; the payload
  // is copied into payload_ first unless it already lives there, so padding never writes into the
  // caller's buffer.
  if (extra > 0) {
    if (payload != payload_.data()) {
      std::memcpy(payload_.data(), payload, length);
      payload = payload_.data();
    }
    const size_t total = std::min(block::kMaxPayload, length + extra);
    for (size_t i = length; i < total; ++i) payload_[i] = static_cast<uint8_t>(i);
    length = total;
  }
  SendFrame(code, parameter, payload, length, t);
}

void Board::SendFrame(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                      SimTime t) {
  // Fault-chosen random bytes may go ahead of the frame, and a BadChecksum fault flips every bit
  // of its last byte.
  const size_t garbage = faults_.Garbage();
  for (size_t i = 0; i < garbage; ++i) {
    const uint8_t b = faults_.RandomByte();
    Emit(&b, 1, t);
  }
  const size_t n = block::EncodeFrame(code, parameter, payload, length, tx_.data());
  if (faults_.BadChecksum()) tx_[n - 1] ^= 0xFF;
  Emit(tx_.data(), n, t);
}

// Each byte is queued with its own due time from the output pacer; while silent_ nothing is queued
// at all.
void Board::Emit(const uint8_t* data, size_t length, SimTime t) {
  if (silent_) return;
  for (size_t i = 0; i < length; ++i) {
    outBytes_.push_back(data[i]);
    outDue_.push_back(outPacer_.Next(t));
  }
}

void Board::Emit(const std::string& text, SimTime t) {
  Emit(reinterpret_cast<const uint8_t*>(text.data()), text.size(), t);
}

}  // namespace qel::sim
