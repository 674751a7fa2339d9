/*
 * Runs the block protocol over a ByteStream with one packet buffer that every operation shares, so
 * each command overwrites the frame the previous one left. Commands fill the buffer through
 * PutRequest, then SendBlock seals it, writes it and reads the acknowledgement through
 * ReceiveBlock. Commands with a reply then call ReceiveBlock again and check the reply. Fail,
 * Succeed and Read keep the cause of the last result in lastError_.
 */
#include "core/protocol/block_protocol.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/app/trace.h"

namespace qel {
namespace {

constexpr size_t kParameterOffset = 1;
constexpr size_t kLengthOffset = 3;

uint16_t LoadHost16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void StoreHost16(uint8_t* p, uint16_t value) {
  std::memcpy(p, &value, sizeof value);
}

// 16-bit parameters on the wire; a value that does not fit would address
// another block, row or window, so it is refused before anything is sent.
bool FitsParameter(int value) {
  return value >= 0 && value <= 0xFFFF;
}

// Accepts a length in 0..1024 that has data unless it is empty; length 0 with null data passes.
bool ValidPayload(int length, const uint8_t* data) {
  if (length < 0 || length > static_cast<int>(block::kMaxPayload)) return false;
  return length == 0 || data != nullptr;
}

}  // namespace

// The stream is held by reference and must outlive this object; an empty reporter only records
// failures.
BlockProtocol::BlockProtocol(ByteStream& stream, Reporter reporter)
    : stream_(stream), reporter_(std::move(reporter)) {}

// Records the cause and gives the 1 the commands return; LastError reports it until something
// resets lastError_.
int BlockProtocol::Fail(ProtocolError error) {
  lastError_ = error;
  return 1;
}

int BlockProtocol::Succeed() {
  lastError_ = ProtocolError::None;
  return 0;
}

uint16_t BlockProtocol::HostLength() const {
  return LoadHost16(packet_ + kLengthOffset);
}

// ---------------------------------------------------------------------------
// Frame layer

void BlockProtocol::SetPayload(int length, const uint8_t* data) {
  // Lengths are clamped rather than refused: -5 stores 0 and 2000 stores 1024. memmove allows data
  // inside the packet buffer, and null data zero-fills.
  const size_t n = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(block::kMaxPayload)));
  StoreHost16(packet_ + kLengthOffset, static_cast<uint16_t>(n));
  uint8_t* payload = packet_ + block::kHeaderSize;
  if (n == 0) return;
  if (data != nullptr) {
    std::memmove(payload, data, n);
  } else {
    std::memset(payload, 0, n);
  }
}

uint32_t BlockProtocol::BlockChecksum(const uint8_t* payload) const {
  // The length field in host order; a value beyond the payload area (only
  // possible when the buffer was written directly) is bounded to it.
  const size_t n = std::min<size_t>(HostLength(), block::kMaxPayload);
  // The sum keeps all 32 bits and takes the header bytes in whatever order they stand; with a null
  // payload only the header is summed.
  uint32_t sum = block::SumBytes(packet_, block::kHeaderSize);
  if (payload != nullptr) sum += block::SumBytes(payload, n);
  return sum;
}

int BlockProtocol::SendBlock() {
  Trace("CQELCOMM: +SendBlock\n\r");
  const uint16_t length = HostLength();
  // Only reachable by writing the packet buffer directly: such a frame
  // cannot be sent.
  if (length > block::kMaxPayload) return Fail(ProtocolError::BadRequest);
  // SealFrame rewrites the length field in wire order; it stays so until a received frame replaces
  // the header.
  const size_t frameSize = block::SealFrame(packet_, length);
  if (const ProtocolError error = stream_.Write(packet_, frameSize); error != ProtocolError::None) {
    if (reporter_) reporter_(error);
    return Fail(error);
  }
  // The acknowledgement replaces the request in the packet buffer; on a read or checksum failure,
  // ReceiveBlock's cause stands.
  if (ReceiveBlock() != 0) return 1;
  switch (packet_[0]) {
    case block::kAck:
      return Succeed();
    case block::kReject:
      if (reporter_) reporter_(ProtocolError::Rejected);
      return Fail(ProtocolError::Rejected);
    default:
      if (reporter_) reporter_(ProtocolError::UnknownCode);
      return Fail(ProtocolError::UnknownCode);
  }
}

bool BlockProtocol::Read(size_t count, const uint8_t** data) {
  ProtocolError error = stream_.ReadExactly(count, data);
  // A pending abort turns a completed read into Cancelled; a successful Read also resets
  // lastError_ to None.
  if (error == ProtocolError::None && stream_.CancelPending()) error = ProtocolError::Cancelled;
  lastError_ = error;
  return error == ProtocolError::None;
}

int BlockProtocol::ReceiveBlock(uint8_t* destination, size_t destinationSize) {
  Trace("CQELCOMM: +ReceiveBlock\r\n");
  if (destination == nullptr) {
    destination = packet_ + block::kHeaderSize;
    destinationSize = block::kMaxPayload;
  }

  const uint8_t* bytes = nullptr;
  if (!Read(block::kHeaderSize, &bytes)) return 1;
  // The header is copied because the stream's bytes stay valid only until its next read.
  std::memcpy(packet_, bytes, block::kHeaderSize);
  const block::Header header = block::DecodeHeader(packet_);
  // The length is read big-endian here; for example, bytes 04 01 announce 1025 and are refused.
  if (header.length > block::kMaxPayload) {
    // The frame cannot be found again by counting: drop everything buffered.
    stream_.DiscardInput();
    return Fail(ProtocolError::Oversized);
  }

  const size_t length = header.length;
  // Payload and checksum come in one read: a 7-byte payload reads 9 bytes, and the checksum is the
  // last two.
  if (!Read(length + block::kChecksumSize, &bytes)) return 1;
  // The whole payload is checked; only what fits goes to the destination, so
  // a short destination never stops the frame being read off the line.
  std::memcpy(destination, bytes, std::min(length, destinationSize));
  const uint16_t received = block::ReadBe16(bytes + length);
  StoreHost16(packet_ + kLengthOffset, header.length);
  StoreHost16(packet_ + block::kHeaderSize + length, received);

  // Header 33 00 05 00 02 with payload AA BB sums to 0x19F, so the checksum must be 01 9F. The
  // host-order length does not change a byte sum.
  if (block::FrameChecksum(packet_, bytes, length) != received) {
    return Fail(ProtocolError::Checksum);
  }
  Trace("CQELCOMM: -ReceiveBlock ok\r\n");
  return Succeed();
}

// ---------------------------------------------------------------------------
// Device commands

void BlockProtocol::PutRequest(uint8_t code, int parameter, int length, const uint8_t* data) {
  // The parameter is cut to 16 bits here; the commands that take it from callers check it first
  // with FitsParameter.
  packet_[0] = code;
  block::WriteBe16(packet_ + kParameterOffset, static_cast<uint16_t>(parameter));
  SetPayload(length, data);
}

int BlockProtocol::EnterBlockMode() {
  // A cancel that came before the request ends it at once: the operation
  // cleared the stream's cancel state when it began.
  PutRequest(block::kEnterBlockMode, 0, 0, nullptr);
  return SendBlock();
}

int BlockProtocol::LeaveBlockMode(bool reset) {
  // The abort request is cleared first, so leaving block mode still goes out after a cancelled
  // transfer.
  stream_.ClearCancel();
  PutRequest(reset ? block::kLeaveBlockModeReset : block::kLeaveBlockMode, 0, 0, nullptr);
  return SendBlock();
}

int BlockProtocol::EraseFlashMem(uint32_t length) {
  Trace("CQELCOMM: +EraseFlashMem\r\n");
  if (length == 0) return Fail(ProtocolError::BadRequest);
  // The length goes out big-endian in the payload, so 0x00012345 is sent as 00 01 23 45.
  const uint8_t payload[4] = {static_cast<uint8_t>(length >> 24),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length)};
  PutRequest(block::kEraseFlash, 0, 4, payload);
  if (SendBlock() != 0) return 1;
  Trace("CQELCOMM: -EraseFlashMem\r\n");
  return 0;
}

int BlockProtocol::GetFlashMemStatus(int* status) {
  Trace("CQELCOMM: +GetFlashMemStatus\r\n");
  PutRequest(block::kFlashStatusRequest, 0, 0, nullptr);
  if (SendBlock() != 0) {
    Trace("CQELCOMM: -1GetFlashMemStatus\r\n");
    return 1;
  }
  if (ReceiveBlock() != 0) {
    Trace("CQELCOMM: -2GetFlashMemStatus\r\n");
    return 1;
  }
  if (packet_[0] != block::kFlashStatusReply || HostLength() != 1) {
    return Fail(ProtocolError::WrongReply);
  }
  // The byte is read as signed, so 0xFF yields -1.
  if (status != nullptr) *status = static_cast<int8_t>(packet_[block::kHeaderSize]);
  return 0;
}

int BlockProtocol::ProgramBlock(int blockNumber, int length, const uint8_t* data) {
  if (!FitsParameter(blockNumber) || !ValidPayload(length, data)) {
    return Fail(ProtocolError::BadRequest);
  }
  PutRequest(block::kProgramBlock, blockNumber, length, data);
  return SendBlock();
}

int BlockProtocol::ProgramFirstBlock(int parameter, int length, const uint8_t* data) {
  if (!FitsParameter(parameter) || !ValidPayload(length, data)) {
    return Fail(ProtocolError::BadRequest);
  }
  PutRequest(block::kProgramFirstBlock, parameter, length, data);
  return SendBlock();
}

int BlockProtocol::FinishSecureDownload(int blockCount, int length, const uint8_t* data) {
  if (!FitsParameter(blockCount) || !ValidPayload(length, data)) {
    return Fail(ProtocolError::BadRequest);
  }
  PutRequest(block::kFinishSecureDownload, blockCount, length, data);
  return SendBlock();
}

// No request is sent: the next frame on the line is taken as the result and must carry one byte.
int BlockProtocol::ReadProgramResult(int* result) {
  if (ReceiveBlock() != 0) return 1;
  if (packet_[0] != block::kProgramResult || HostLength() != 1) {
    return Fail(ProtocolError::WrongReply);
  }
  if (result != nullptr) *result = static_cast<int8_t>(packet_[block::kHeaderSize]);
  return 0;
}

int BlockProtocol::GetWindowInfo(int* window, int* width, int* height, int* format) {
  if (window == nullptr || width == nullptr || height == nullptr || format == nullptr ||
      !FitsParameter(*window)) {
    return Fail(ProtocolError::BadRequest);
  }
  // The window number goes big-endian into the first two bytes; only the low byte of *format is
  // sent.
  const uint8_t payload[3] = {static_cast<uint8_t>(*window >> 8), static_cast<uint8_t>(*window),
                              static_cast<uint8_t>(*format)};
  PutRequest(block::kWindowInfoRequest, 0, 3, payload);
  if (SendBlock() != 0) return 1;
  if (ReceiveBlock() != 0) return 1;
  if (packet_[0] != block::kWindowInfoReply || HostLength() != 7) {
    return Fail(ProtocolError::WrongReply);
  }
  // Window, width and height arrive as big-endian 16-bit values and the format in the last byte,
  // overwriting the caller's values.
  const uint8_t* reply = packet_ + block::kHeaderSize;
  *window = block::ReadBe16(reply);
  *width = block::ReadBe16(reply + 2);
  *height = block::ReadBe16(reply + 4);
  *format = reply[6];
  return 0;
}

int BlockProtocol::GetWindowRow(int row, uint8_t* buffer, size_t bufferSize) {
  if (!FitsParameter(row) || (buffer == nullptr && bufferSize != 0)) {
    return Fail(ProtocolError::BadRequest);
  }
  PutRequest(block::kRowRequest, row, 0, nullptr);
  if (SendBlock() != 0) return 1;
  // A null destination would mean the packet buffer; a caller without room
  // gets nothing stored instead.
  uint8_t none = 0;
  // The row's bytes bypass the packet buffer, but its header still receives the reply's code, row
  // and host-order length.
  if (ReceiveBlock(buffer != nullptr ? buffer : &none, bufferSize) != 0) return 1;
  // The reply must echo the requested row in its parameter; its payload length is not checked.
  if (packet_[0] != block::kRowReply ||
      block::ReadBe16(packet_ + kParameterOffset) != static_cast<uint16_t>(row)) {
    return Fail(ProtocolError::WrongReply);
  }
  return 0;
}

int BlockProtocol::GetPalette(uint8_t* buffer, size_t bufferSize) {
  if (buffer == nullptr && bufferSize != 0) return Fail(ProtocolError::BadRequest);
  PutRequest(block::kPaletteRequest, 0, 0, nullptr);
  if (SendBlock() != 0) return 1;
  if (ReceiveBlock() != 0) return 1;
  if (packet_[0] != block::kPaletteReply) return Fail(ProtocolError::WrongReply);
  // A longer palette is cut to the buffer: a 768-byte reply into 512 bytes copies 512.
  const size_t length = std::min<size_t>(HostLength(), bufferSize);
  if (length > 0) std::memcpy(buffer, packet_ + block::kHeaderSize, length);
  return 0;
}

int BlockProtocol::SetCommandOutput(int value) {
  // Only the low byte is sent, so 0x1234 sends 0x34.
  const uint8_t payload[1] = {static_cast<uint8_t>(value & 0xFF)};
  PutRequest(block::kCommandOutput, 0, 1, payload);
  return SendBlock();
}

}  // namespace qel
