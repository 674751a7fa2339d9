// The board's command set in block mode: each operation builds its request in
// the packet buffer, sends it with SendBlock (which waits for the
// acknowledgement) and, for requests with a reply, reads and checks the reply
// frame with ReceiveBlock. All return 0 on success and 1 on failure; a reply
// with the wrong code, length or row fails without a message.

#include <algorithm>
#include <cstring>

#include "core/app/trace.h"
#include "core/protocol/block_frame.h"
#include "core/serial/qel_comm.h"

namespace qel {
namespace {

constexpr size_t kParameterOffset = 1;
constexpr size_t kLengthOffset = 3;

// 16-bit parameters on the wire; a value that does not fit would address
// another block, row or window, so it is refused before anything is sent.
bool FitsParameter(int value) {
  return value >= 0 && value <= 0xFFFF;
}

bool ValidPayload(int length, const uint8_t* data) {
  if (length < 0 || length > static_cast<int>(block::kMaxPayload)) return false;
  return length == 0 || data != nullptr;
}

// Fills the packet buffer with a request: code, parameter (wire order) and
// payload (length in host order).
void PutRequest(CQELCOMM& comm, uint8_t code, int parameter, int length, const uint8_t* data) {
  uint8_t* packet = comm.PacketBuffer();
  packet[0] = code;
  block::WriteBe16(packet + kParameterOffset, static_cast<uint16_t>(parameter));
  comm.SetPayload(length, data);
}

// The reply's payload length, in host order after ReceiveBlock.
uint16_t ReplyLength(const uint8_t* packet) {
  uint16_t value;
  std::memcpy(&value, packet + kLengthOffset, sizeof value);
  return value;
}

}  // namespace

int CQELCOMM::EnterBlockMode() {
  SetAbortRequest(false);
  PutRequest(*this, block::kEnterBlockMode, 0, 0, nullptr);
  return SendBlock();
}

int CQELCOMM::LeaveBlockMode(bool reset) {
  SetAbortRequest(false);
  PutRequest(*this, reset ? block::kLeaveBlockModeReset : block::kLeaveBlockMode, 0, 0, nullptr);
  return SendBlock();
}

int CQELCOMM::EraseFlashMem() {
  Trace("CQELCOMM: +EraseFlashMem\r\n");
  const uint32_t length = eraseLength_;
  if (length == 0) return 1;
  const uint8_t payload[4] = {static_cast<uint8_t>(length >> 24),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length)};
  PutRequest(*this, block::kEraseFlash, 0, 4, payload);
  if (SendBlock() != 0) return 1;
  Trace("CQELCOMM: -EraseFlashMem\r\n");
  return 0;
}

int CQELCOMM::GetFlashMemStatus(int* status) {
  Trace("CQELCOMM: +GetFlashMemStatus\r\n");
  PutRequest(*this, block::kFlashStatusRequest, 0, 0, nullptr);
  if (SendBlock() != 0) {
    Trace("CQELCOMM: -1GetFlashMemStatus\r\n");
    return 1;
  }
  if (ReceiveBlock() != 0) {
    Trace("CQELCOMM: -2GetFlashMemStatus\r\n");
    return 1;
  }
  if (packet_[0] != block::kFlashStatusReply || ReplyLength(packet_) != 1) return 1;
  if (status != nullptr) *status = static_cast<int8_t>(packet_[block::kHeaderSize]);
  return 0;
}

int CQELCOMM::ProgramBlock(int blockNumber, int length, const uint8_t* data) {
  if (!FitsParameter(blockNumber) || !ValidPayload(length, data)) return 1;
  PutRequest(*this, block::kProgramBlock, blockNumber, length, data);
  return SendBlock();
}

int CQELCOMM::ProgramFirstBlock(int parameter, int length, const uint8_t* data) {
  if (!FitsParameter(parameter) || !ValidPayload(length, data)) return 1;
  PutRequest(*this, block::kProgramFirstBlock, parameter, length, data);
  return SendBlock();
}

int CQELCOMM::FinishSecureDownload(int blockCount, int length, const uint8_t* data) {
  if (!FitsParameter(blockCount) || !ValidPayload(length, data)) return 1;
  PutRequest(*this, block::kFinishSecureDownload, blockCount, length, data);
  return SendBlock();
}

int CQELCOMM::ReadProgramResult(int* result) {
  if (ReceiveBlock() != 0) return 1;
  if (packet_[0] != block::kProgramResult || ReplyLength(packet_) != 1) return 1;
  if (result != nullptr) *result = static_cast<int8_t>(packet_[block::kHeaderSize]);
  return 0;
}

int CQELCOMM::GetWindowInfo(int* window, int* width, int* height, int* format) {
  if (window == nullptr || width == nullptr || height == nullptr || format == nullptr) return 1;
  if (!FitsParameter(*window)) return 1;
  const uint8_t payload[3] = {static_cast<uint8_t>(*window >> 8), static_cast<uint8_t>(*window),
                              static_cast<uint8_t>(*format)};
  PutRequest(*this, block::kWindowInfoRequest, 0, 3, payload);
  if (SendBlock() != 0) return 1;
  if (ReceiveBlock() != 0) return 1;
  if (packet_[0] != block::kWindowInfoReply || ReplyLength(packet_) != 7) return 1;
  const uint8_t* reply = packet_ + block::kHeaderSize;
  *window = block::ReadBe16(reply);
  *width = block::ReadBe16(reply + 2);
  *height = block::ReadBe16(reply + 4);
  *format = reply[6];
  return 0;
}

int CQELCOMM::GetWindowRow(int row, uint8_t* buffer, size_t bufferSize) {
  if (!FitsParameter(row) || (buffer == nullptr && bufferSize != 0)) return 1;
  PutRequest(*this, block::kRowRequest, row, 0, nullptr);
  if (SendBlock() != 0) return 1;
  // A null destination would mean the packet buffer; a caller without room
  // gets nothing stored instead.
  uint8_t none = 0;
  if (ReceiveBlock(buffer != nullptr ? buffer : &none, bufferSize) != 0) return 1;
  if (packet_[0] != block::kRowReply) return 1;
  if (block::ReadBe16(packet_ + kParameterOffset) != static_cast<uint16_t>(row)) return 1;
  return 0;
}

int CQELCOMM::GetPalette(uint8_t* buffer, size_t bufferSize) {
  if (buffer == nullptr && bufferSize != 0) return 1;
  PutRequest(*this, block::kPaletteRequest, 0, 0, nullptr);
  if (SendBlock() != 0) return 1;
  if (ReceiveBlock() != 0) return 1;
  if (packet_[0] != block::kPaletteReply) return 1;
  const size_t length = std::min<size_t>(ReplyLength(packet_), bufferSize);
  if (length > 0) std::memcpy(buffer, packet_ + block::kHeaderSize, length);
  return 0;
}

int CQELCOMM::SetCommandOutput(int value) {
  const uint8_t payload[1] = {static_cast<uint8_t>(value & 0xFF)};
  PutRequest(*this, block::kCommandOutput, 0, 1, payload);
  return SendBlock();
}

}  // namespace qel
